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
#include "WindowTitle.h"

namespace {

// The first window under `window`, depth first, whose title is `title`.
std::optional<Window> FindWindow(Display* display, Window window, const char* title) {
  if (WindowTitle(display, window) == title) return window;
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
