// Writes a PNG of an X window found by its title:
//   window-shot TITLE FILE.png
// The display is $DISPLAY. Used to show the window in the README and to check
// in tests that it paints what it should.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

// After Qt: Xlib's macros (Status, Bool, ...) would break Qt's headers.
#include <X11/Xlib.h>

namespace {

// The window's title in UTF-8 (_NET_WM_NAME), empty when it has none.
std::string Title(Display* display, Window window) {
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

// The first window under `window`, depth first, whose title is `title`.
std::optional<Window> FindWindow(Display* display, Window window, const char* title) {
  if (Title(display, window) == title) return window;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) found = FindWindow(display, children[i], title);
  if (children) XFree(children);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: window-shot TITLE FILE.png\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "window-shot: cannot open the X display\n");
    return 1;
  }
  const std::optional<Window> window = FindWindow(display, DefaultRootWindow(display), argv[1]);
  XCloseDisplay(display);
  if (!window) {
    std::fprintf(stderr, "window-shot: no window named \"%s\"\n", argv[1]);
    return 1;
  }
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication application(qtArgc, qtArgv);
  const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(*window);
  if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "window-shot: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
