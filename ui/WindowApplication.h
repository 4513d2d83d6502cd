#pragma once
#include <chrono>

namespace scale {

// Runs the display with its window: the main window, then the pop-up, and the
// event loop until the main window is closed; the exit status. The start-up
// timer ticks every tickPeriod.
int RunWindow(int& argc, char** argv, std::chrono::milliseconds tickPeriod);

}  // namespace scale
