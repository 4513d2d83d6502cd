#pragma once
#include <chrono>
#include <functional>
#include <string>

namespace scale {

// The keyboard emulation as the window shows it: the line of the settings
// panel that says which way the keys go, and a warning the window gives
// once ("" for none).
struct KeyboardStart {
  std::string way;
  std::string warning;
};
// Starts the keyboard emulation (the first call; later ones give the same).
using StartKeyboard = std::function<KeyboardStart()>;

// Runs the display with its window: the main window, then the pop-up, and the
// event loop until the main window is closed; the exit status. The start-up
// timer ticks every tickPeriod. The keyboard emulation is started once it is
// on: at start, or when the user switches it on.
int RunWindow(int& argc, char** argv, std::chrono::milliseconds tickPeriod,
              StartKeyboard startKeyboard);

}  // namespace scale
