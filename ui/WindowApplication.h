#pragma once
#include <chrono>

#include "app/WindowModule.h"

namespace scale {

// Runs the display with its window: the main window, then the pop-up, and the
// event loop until the main window is closed; the exit status. The start-up
// timer ticks every tickPeriod. The keyboard emulation is started once it is
// on: at start, or when the user switches it on.
int RunWindow(int& argc, char** argv, std::chrono::milliseconds tickPeriod,
              StartKeyboard startKeyboard);

}  // namespace scale
