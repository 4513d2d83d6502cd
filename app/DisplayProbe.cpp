#include "app/DisplayProbe.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace scale {
namespace {

bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

}  // namespace

std::string NoDisplayReason() {
  if (Set("QT_QPA_PLATFORM") || Set("WAYLAND_DISPLAY")) return "";
  if (!Set("DISPLAY")) return "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::string("cannot open X display ") + std::getenv("DISPLAY");
  XCloseDisplay(display);
  return "";
}

}  // namespace scale
