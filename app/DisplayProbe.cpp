#include "app/DisplayProbe.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace scale {
namespace {

bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// The probe's connection stays open for the run: an X server may refuse a
// connection made right after another one closed, and the keyboard
// emulation and the window connect next. A server that has just started
// (a session's autostart) may refuse the first ones too: a few tries.
bool XDisplayAnswers() {
  static Display* probe = nullptr;
  for (int attempt = 0; attempt < 5 && !probe; ++attempt) {
    probe = XOpenDisplay(nullptr);
    if (!probe) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return probe != nullptr;
}

}  // namespace

std::string ChooseWindowPlatform() {
  if (Set("QT_QPA_PLATFORM")) return "";
  if (Set("DISPLAY") && XDisplayAnswers()) {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    return "";
  }
  if (Set("WAYLAND_DISPLAY")) {
    setenv("QT_QPA_PLATFORM", "wayland", 1);
    return "";
  }
  if (!Set("DISPLAY")) return "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  return std::string("cannot open X display ") + std::getenv("DISPLAY");
}

}  // namespace scale
