// Start-up time, from the fork that execs the program to:
//   window    its titled top-level window first drawn on an Xvfb of the
//             benchmark's own (the first damage of the window after it was
//             mapped, which the X server reports as it happens; the map
//             itself is noted too). scale-display runs as a user starts it
//             (--settings DIR with COM7 pinned to a pseudo-terminal, in a
//             network namespace of its own), probing COM1-128 at start;
//             the floor is a bare Qt window of as many widgets (38).
//   headless  the first line of scale-display --headless on its standard
//             output; the floor is a program that prints one line.
// Both alternate with their floors, several times each.
//   startup_bench [--samples N]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/Bench.h"
#include "support/XvfbServer.h"

namespace {

using namespace bench;
using namespace std::chrono_literals;

const char* const DisplayTitle = "    Весы    << TORVEL >>";

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// Watches the top-level windows of an X display as they come and go.
class WindowWatch {
 public:
  explicit WindowWatch(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    if (!display_) Fail("cannot open X display %s", name.c_str());
    XSetErrorHandler(IgnoreErrors);
    int error = 0;
    if (!XDamageQueryExtension(display_, &damageEvent_, &error)) Fail("no DAMAGE extension");
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    netWmName_ = XInternAtom(display_, "_NET_WM_NAME", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    XSync(display_, False);
  }
  ~WindowWatch() { XCloseDisplay(display_); }

  struct Shown {
    Clock::time_point mapped{}, drawn{};
  };

  // Until a window of that title is mapped and drawn; false after the limit.
  bool WaitShown(const std::string& title, Shown& shown, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    bool mapped = false;
    while (Clock::now() < end) {
      XEvent event;
      if (!NextEvent(event, end)) return false;
      const Clock::time_point now = Clock::now();
      if (event.type == CreateNotify) {
        // Damage is asked for every new top-level; input-only ones refuse it.
        damages_[event.xcreatewindow.window] =
            XDamageCreate(display_, event.xcreatewindow.window, XDamageReportNonEmpty);
      } else if (event.type == MapNotify && Title(event.xmap.window) == title) {
        shown.mapped = now;
        mapped = true;
        window_ = event.xmap.window;
      } else if (event.type == damageEvent_ + XDamageNotify) {
        const auto* damage = reinterpret_cast<XDamageNotifyEvent*>(&event);
        if (mapped && damage->drawable == window_) {
          shown.drawn = now;
          return true;
        }
      } else if (event.type == DestroyNotify) {
        damages_.erase(event.xdestroywindow.window);
      }
    }
    return false;
  }

  // Until no window of that title is left (the program has ended).
  void WaitGone() {
    const auto end = Clock::now() + 5s;
    while (Clock::now() < end && TitledWindowExists()) {
      XEvent event;
      NextEvent(event, Clock::now() + 100ms);
    }
  }

 private:
  bool NextEvent(XEvent& event, Clock::time_point end) {
    while (!XPending(display_)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) return false;
      pollfd wait{ConnectionNumber(display_), POLLIN, 0};
      poll(&wait, 1, static_cast<int>(left.count()));
    }
    XNextEvent(display_, &event);
    return true;
  }

  std::string Title(Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long length = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display_, window, netWmName_, 0, 1024, False, utf8_, &type, &format,
                           &length, &after, &data) == Success && data) {
      title.assign(reinterpret_cast<char*>(data), length);
      XFree(data);
    }
    return title;
  }

  bool TitledWindowExists() {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    bool found = false;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        found = XGetWindowAttributes(display_, children[i], &attributes) &&
                attributes.map_state == IsViewable && !Title(children[i]).empty();
      }
      if (children) XFree(children);
    }
    return found;
  }

  Display* display_;
  int damageEvent_ = 0;
  Atom netWmName_, utf8_;
  Window window_ = 0;
  std::map<Window, Damage> damages_;
};

Child::Options WithDisplay(const std::string& display, const std::string& logFile) {
  Child::Options options;
  options.environment = {"DISPLAY=" + display, "LC_ALL=ru_RU.UTF-8"};
  options.stderrFile = logFile;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  int samples = 5;
  for (int i = 1; i + 1 < argc; i += 2)
    if (!std::strcmp(argv[i], "--samples")) samples = std::atoi(argv[i + 1]);
  // The display chooses the platform from DISPLAY; a QT_QPA_PLATFORM given
  // to the benchmark would go on to it.
  unsetenv("QT_QPA_PLATFORM");
  unsetenv("WAYLAND_DISPLAY");

  std::string error;
  const auto server = scale::testing::XvfbServer::Start({"-screen", "0", "1280x1024x24"}, error);
  if (!server) Fail("Xvfb: %s", error.c_str());
  TempFolder home;
  Pty pty;
  WriteDisplaySettings(home.Path(), pty.SlavePath(), {{"COM_Port", 7}, {"COM_Protocol", 2}});
  const std::string build = BuildDir();
  WindowWatch watch(server->Display());
  Note("load before: %s", LoadAverage().c_str());

  std::vector<double> displayMap, displayDrawn, bareMap, bareDrawn, headless, headlessFloor;
  for (int sample = 0; sample < samples; ++sample) {
    for (int bare = 0; bare < 2; ++bare) {
      WindowWatch::Shown shown;
      const std::vector<std::string> argv =
          bare ? std::vector<std::string>{build + "/bare_window", "--title", DisplayTitle}
               : std::vector<std::string>{build + "/scale-display", "--settings", home.Path()};
      Child program(InPrivateNetwork(argv), WithDisplay(server->Display(), home.File("window.err")));
      if (!watch.WaitShown(DisplayTitle, shown, 20s))
        Fail("%s: no window drawn", bare ? "bare_window" : "scale-display");
      (bare ? bareMap : displayMap).push_back(Ms(shown.mapped - program.Started()));
      (bare ? bareDrawn : displayDrawn).push_back(Ms(shown.drawn - program.Started()));
      program.Stop();
      watch.WaitGone();
    }
    for (int bare = 0; bare < 2; ++bare) {
      Child::Options options;
      options.stdoutPipe = true;
      options.stderrFile = home.File("headless.err");
      options.environment = {"LC_ALL=ru_RU.UTF-8", "DISPLAY="};
      const std::vector<std::string> argv =
          bare ? std::vector<std::string>{build + "/bare_reader", "--line"}
               : std::vector<std::string>{build + "/scale-display", "--headless", "--settings",
                                          home.Path()};
      Child program(InPrivateNetwork(argv), options);
      std::string line;
      if (!program.ReadLine(line, 20s)) Fail("%s printed nothing", argv[0].c_str());
      (bare ? headlessFloor : headless).push_back(Ms(Clock::now() - program.Started()));
      program.Stop();
    }
  }
  Note("load after: %s", LoadAverage().c_str());
  const auto list = [](const std::vector<double>& values) {
    std::string text;
    for (double value : values) text += std::to_string(static_cast<int>(value + 0.5)) + " ";
    return text;
  };
  Note("window mapped (ms): display %s; bare %s", list(displayMap).c_str(), list(bareMap).c_str());
  Note("window drawn (ms): display %s; bare %s", list(displayDrawn).c_str(), list(bareDrawn).c_str());
  Note("headless first line (ms): display %s; one-line program %s", list(headless).c_str(),
       list(headlessFloor).c_str());
  Result("startup.window_ms", Median(displayDrawn));
  Result("startup.window_mapped_ms", Median(displayMap));
  Result("startup.bare_window_ms", Median(bareDrawn));
  Result("startup.bare_window_mapped_ms", Median(bareMap));
  Result("startup.headless_ms", Median(headless));
  Result("startup.headless_floor_ms", Median(headlessFloor));
  return 0;
}
