#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/EngineState.h"
#include "support/IsolatedNetwork.h"
#include "support/Station.h"
#include "support/XvfbServer.h"

// After Qt: Xlib's macros would break Qt's headers.
#include <X11/Xlib.h>

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

const char* const Caption = "    Весы    << TORVEL >>";

#define REQUIRE_XVFB()                                                                  \
  do {                                                                                  \
    if (!XvfbServer::Installed()) {                                                     \
      if (std::getenv("CI")) FAIL() << "Xvfb is missing (Debian package xvfb): CI needs it"; \
      GTEST_SKIP() << "Xvfb is missing (Debian package xvfb)";                          \
    }                                                                                   \
  } while (false)

// Whether a viewable window of that title (_NET_WM_NAME) is on the display.
bool WindowShown(const std::string& displayName, const std::string& title) {
  Display* display = XOpenDisplay(displayName.c_str());
  if (!display) return false;
  const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  bool found = false;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !found; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long length = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, children[i], name, 0, 1024, False, utf8, &type, &format,
                             &length, &after, &data) == Success && data) {
        XWindowAttributes attributes;
        found = std::string(reinterpret_cast<char*>(data), length) == title &&
                XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable;
        XFree(data);
      }
    }
    if (children) XFree(children);
  }
  XCloseDisplay(display);
  return found;
}

template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The window goes to the notification area at the first tick (this X server
// has none, so it stays minimised), the pop-up shows each new weight, and
// the keys of each weighing reach the program the user types into.
TEST(WindowTest, PopupNeverTakesTheFocusFromTheProgramTheWeighingsAreTypedInto) {
  REQUIRE_ISOLATED_NETWORK();
  REQUIRE_XVFB();
  std::string error;
  const auto server = XvfbServer::Start({"-screen", "0", "1280x1024x24"}, error);
  ASSERT_NE(server, nullptr) << error;
  SimulatedScale scale({"--protocol", "1", "--script",
                        "wait 3;weight 0.5;settle 0.3;wait 1.2;weight 0;wait 1;weight 1.25;settle 0.3"});
  ASSERT_FALSE(scale.path.empty()) << scale.process.Stderr();
  Station station;
  UseScale(station, scale);
  station.Set("Emul_Key", 4);
  station.Set("Start_Tray", 1);
  station.Set("EDisplay_On", 1);
  ChildProcess display = station.StartWindow(server->Display(), {"--tick-ms", "1000"});
  ASSERT_TRUE(WaitUntil([&] { return WindowShown(server->Display(), Caption); }, 10s))
      << display.Stderr();

  // The user's program takes the focus once the window is up.
  auto typedInto = KeyRecorderClient::Start(server->Display(), error);
  ASSERT_NE(typedInto, nullptr) << error;
  EXPECT_TRUE(WaitUntil([&] { return WindowShown(server->Display(), "DisplayDlg"); }, 10s))
      << "the pop-up shows the weight";
  std::this_thread::sleep_for(4500ms);  // both loads, the second settles and is typed

  std::vector<std::string> expected;
  for (const char* key : {"KP_1", "KP_Decimal", "KP_2", "KP_5", "KP_0", "Tab", "Return"}) {
    expected.push_back(std::string("press ") + key);
    expected.push_back(std::string("release ") + key);
  }
  EXPECT_EQ(typedInto->Finish(error), expected) << error << "\n" << display.Stderr();
  EXPECT_EQ(display.Stop(SIGTERM, 5s), 128 + SIGTERM) << "a window ends by SIGTERM's default";
  EXPECT_TRUE(std::filesystem::exists(station.LogFile())) << "the weighing was recorded";
}

// The screenshot the README shows: the window connected by itself at the
// first tick and reading the simulated scale.
TEST(WindowTest, ScreenshotShowsTheWeightOfASimulatedScale) {
  REQUIRE_ISOLATED_NETWORK();
  REQUIRE_XVFB();
  TempDir dir;
  const std::string picture = dir.File("window.png");
  ChildProcess script({std::string(SCALE_SOURCE_DIR) + "/tools/window-screenshot", picture,
                       SCALE_BUILD_DIR});
  ASSERT_EQ(script.Wait(60s), 0) << script.Stderr();
  QImage image(QString::fromStdString(picture));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(924, 603)) << "the designed size; no window manager maximises it";
  int blue = 0, yellow = 0, aqua = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      blue += pixel == qRgb(0, 0, 255);
      yellow += pixel == qRgb(255, 255, 0);
      aqua += pixel == qRgb(0, 255, 255);
    }
  const int all = image.width() * image.height();
  EXPECT_GT(blue, all / 5) << "the weight panel";
  EXPECT_GT(yellow, all / 100) << "its digits";
  EXPECT_EQ(aqua, 0) << "connected: the help text is hidden";
}

}  // namespace
}  // namespace scale::testing
