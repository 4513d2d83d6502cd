#pragma once
// Include after Qt: Xlib's macros (Status, Bool, ...) would break Qt's headers.
#include <X11/Xlib.h>

#include <string>

// The window's title in UTF-8 (_NET_WM_NAME), empty when it has none.
inline std::string WindowTitle(Display* display, Window window) {
  const Atom property = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) != Success || !data)
    return "";
  std::string title(reinterpret_cast<char*>(data), count);
  XFree(data);
  return title;
}
