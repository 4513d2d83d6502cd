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

// The window lives in a module of its own (SCALE_WINDOW_MODULE), loaded
// only when a window is to be shown, so that the program without one never
// maps Qt. The module takes the engine, the station and the standard
// library from the executable that loads it: both come from one build, and
// the version each was built as must agree.
struct WindowModule {
  const char* version;
  // Runs the display with its window until the window is closed; the exit
  // status (see ui/WindowApplication.h).
  int (*run)(int& argc, char** argv, std::chrono::milliseconds tickPeriod,
             StartKeyboard startKeyboard);
};

// The name of the one WindowModule the module exports.
inline constexpr const char* WindowModuleSymbol = "scale_display_window";

// The window, when one can be shown here: a display that answers (the
// platform chosen, see app/DisplayProbe.h) and a module that loads. Else
// nothing, and why the display runs without a window: built without one, no
// display, or no module that loads.
const WindowModule* OpenWindow(std::string& whyNot);

}  // namespace scale

extern "C" const scale::WindowModule scale_display_window;
