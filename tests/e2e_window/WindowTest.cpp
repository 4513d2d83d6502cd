#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "support/EngineState.h"
#include "support/IsolatedNetwork.h"
#include "support/Station.h"
#include "support/WaitFor.h"
#include "support/Weighings.h"
#include "support/XvfbServer.h"

// After Qt: Xlib's macros would break Qt's headers.
#include <X11/Xlib.h>

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

const char* const Caption = "    Весы    << TORVEL >>";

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

// What a picture of the window shows of the weight panel.
struct PanelPixels {
  int blue = 0, yellow = 0, aqua = 0, all = 0;
  // Connected (no help text) with digits on the panel.
  bool ShowsAWeight() const { return aqua == 0 && blue > all / 5 && yellow > all / 100; }
};

PanelPixels CountPanelPixels(const std::string& picture) {
  PanelPixels pixels;
  const QImage image(QString::fromStdString(picture));
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      pixels.blue += pixel == qRgb(0, 0, 255);
      pixels.yellow += pixel == qRgb(255, 255, 0);
      pixels.aqua += pixel == qRgb(0, 255, 255);
    }
  pixels.all = image.width() * image.height();
  return pixels;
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
  ASSERT_TRUE(WaitFor([&] { return WindowShown(server->Display(), Caption); }, 10s, 50ms))
      << display.Stderr();

  // The user's program takes the focus once the window is up.
  auto typedInto = KeyRecorderClient::Start(server->Display(), error);
  ASSERT_NE(typedInto, nullptr) << error;
  EXPECT_TRUE(WaitFor([&] { return WindowShown(server->Display(), "DisplayDlg"); }, 10s, 50ms))
      << "the pop-up shows the weight";
  // Both loads settle and are typed: the scale was seen empty before the first.
  std::vector<std::string> expected = KeypadEvents("0,500", {"Tab", "Return"});
  for (const std::string& event : KeypadEvents("1,250", {"Tab", "Return"})) expected.push_back(event);
  EXPECT_TRUE(typedInto->WaitForEvents(expected.size(), 10s));
  EXPECT_EQ(typedInto->Finish(error), expected) << error << "\n" << display.Stderr();
  EXPECT_EQ(display.Stop(SIGTERM, 5s), 0) << "SIGTERM closes the window in order";
  EXPECT_TRUE(std::filesystem::exists(station.LogFile())) << "the weighing was recorded";
}

// A program whose window cannot be loaded still serves its scale: it runs
// headless and says once why, and nothing of the module runs.
TEST(WindowTest, ProgramWhoseWindowCannotBeLoadedRunsHeadlessAndSaysWhy) {
  REQUIRE_ISOLATED_NETWORK();
  REQUIRE_XVFB();
  std::string error;
  const auto server = XvfbServer::Start({"-screen", "0", "1280x1024x24"}, error);
  ASSERT_NE(server, nullptr) << error;
  namespace fs = std::filesystem;
  const struct {
    const char* how;
    std::function<void(const std::string& module)> place;
    std::string why;
  } cases[] = {
      {"no module", [](const std::string& module) { fs::remove(module); },
       "the window (" SCALE_WINDOW_MODULE ") is neither beside the program nor in "},
      {"no library",
       [](const std::string& module) { std::ofstream(module, std::ios::trunc) << "not ELF"; },
       "cannot load the window: "},
      {"another version's",
       [](const std::string& module) {
         fs::copy_file(SCALE_WINDOW_OF_ANOTHER_VERSION, module, fs::copy_options::overwrite_existing);
       },
       "/" SCALE_WINDOW_MODULE " is the window of scale-display 0.0.0, not of " SCALE_DISPLAY_VERSION},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.how);
    SimulatedScale scale({"--protocol", "1", "--script", "weight 1.234"});
    ASSERT_FALSE(scale.path.empty()) << scale.process.Stderr();
    Station station;
    UseScale(station, scale);
    each.place(station.Directory() + "/" SCALE_WINDOW_MODULE);
    ChildProcess display = station.StartWindow(server->Display());
    ASSERT_TRUE(display.WaitForLine("Panel_Scale\t1,234 kg", 10s)) << display.Stderr();
    EXPECT_FALSE(WindowShown(server->Display(), Caption));
    EXPECT_EQ(display.Stop(SIGTERM, 5s), 0);
    const std::string said = display.Stderr();
    EXPECT_NE(said.find(each.why), std::string::npos) << said;
    const size_t once = said.find("; running without a window\n");
    EXPECT_NE(once, std::string::npos) << said;
    EXPECT_EQ(once, said.rfind("; running without a window\n")) << said;
  }
}

// The screenshots the README shows: the window connected by itself at the
// first tick and reading the simulated scale, then with the settings panel
// opened by a double click.
TEST(WindowTest, ScreenshotsShowTheWeightOfASimulatedScaleAndTheSettings) {
  REQUIRE_ISOLATED_NETWORK();
  REQUIRE_XVFB();
  TempDir dir;
  const std::string picture = dir.File("window.png");
  ChildProcess script({std::string(SCALE_SOURCE_DIR) + "/tools/window-screenshot", picture,
                       SCALE_BUILD_DIR});
  ASSERT_EQ(script.Wait(60s), 0) << script.Stderr();
  EXPECT_EQ(QImage(QString::fromStdString(picture)).size(), QSize(924, 603))
      << "the designed size; no window manager maximises it";
  const PanelPixels pixels = CountPanelPixels(picture);
  EXPECT_GT(pixels.blue, pixels.all / 5) << "the weight panel";
  EXPECT_GT(pixels.yellow, pixels.all / 100) << "its digits";
  EXPECT_EQ(pixels.aqua, 0) << "connected: the help text is hidden";

  const std::string settings = dir.File("window-settings.png");
  ChildProcess second({std::string(SCALE_SOURCE_DIR) + "/tools/window-screenshot", "--settings",
                       settings, SCALE_BUILD_DIR});
  ASSERT_EQ(second.Wait(60s), 0) << second.Stderr();
  const QImage open(QString::fromStdString(settings));
  // The panel's first colour picker, at its place on the weight panel, is a
  // light box where the digits were.
  int light = 0;
  const QRect picker(33 + 93 + 20, 39 + 16 + 3, 100, 16);
  for (int y = picker.top(); y <= picker.bottom(); ++y)
    for (int x = picker.left(); x <= picker.right(); ++x)
      light += QColor(open.pixel(x, y)).lightness() > 200;
  EXPECT_GT(light, picker.width() * picker.height() / 2) << "the settings are open";
}

// ./run --demo runs this after its build: a simulated scale in a demo
// folder, the weights on screen within fifteen seconds, the log filling.
TEST(DemoTest, ShowsChangingWeightsWithinFifteenSecondsAndFillsItsOwnLog) {
  REQUIRE_ISOLATED_NETWORK();
  REQUIRE_XVFB();
  std::string error;
  const auto server = XvfbServer::Start({"-screen", "0", "1280x1024x24"}, error);
  ASSERT_NE(server, nullptr) << error;
  TempDir demo;
  const auto start = std::chrono::steady_clock::now();
  ChildProcess run({std::string(SCALE_SOURCE_DIR) + "/tools/demo", SCALE_BUILD_DIR},
                   {"DISPLAY=" + server->Display(), "SCALE_DEMO_HOME=" + demo.Path()});
  const std::string shot = demo.File("shot.png");
  const std::string tool = std::string(SCALE_BUILD_DIR) + "/window-shot";
  const auto photograph = [&] {
    ChildProcess take({tool, Caption, shot}, {"DISPLAY=" + server->Display()});
    return take.Wait(10s) == 0;
  };
  ASSERT_TRUE(WaitFor([&] { return photograph() && CountPanelPixels(shot).ShowsAWeight(); },
                      15s, 50ms))
      << run.Stderr();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("demo: first weight on screen %.1f s after start\n", seconds);
  RecordProperty("first_weight_seconds", std::to_string(seconds));
  const int firstDigits = CountPanelPixels(shot).yellow;
  EXPECT_TRUE(WaitFor([&] { return photograph() && CountPanelPixels(shot).yellow != firstDigits; },
                      10s, 50ms))
      << "the weight changes";

  const std::string log = demo.File("scale-display.txt");
  EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(log); }, 30s, 50ms)) << "the log fills";
  EXPECT_EQ(run.Stop(SIGTERM, 5s), 128 + SIGTERM);
  EXPECT_FALSE(std::filesystem::exists(demo.File("COM9"))) << "the simulator ended with it";
}

}  // namespace
}  // namespace scale::testing
