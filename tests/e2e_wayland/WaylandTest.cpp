// The window on a Wayland desktop as a session starts it: sway headless,
// with XWayland and waybar as its notification area. sway tells which
// window has the keyboard focus; the keys land in a text target of the
// test's own. This machine has no /dev/uinput and sway's portal has no
// remote desktop, so on sway the keys go through XTest and reach the X11
// programs; the uinput and portal ways are checked by what they write
// (tests/keyboard).
#include <gtest/gtest.h>
#include <signal.h>

#include <QImage>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "e2e_wayland/Sway.h"
#include "support/IsolatedNetwork.h"
#include "support/Station.h"
#include "support/WaitFor.h"
#include "support/XvfbServer.h"

// After Qt: Xlib's macros would break Qt's headers.
#include <X11/Xlib.h>

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

#define START_SWAY_OR_SKIP(sway, notificationArea)                                   \
  std::string whySkip_ = MissingWaylandPrograms();                                   \
  if (!whySkip_.empty()) {                                                           \
    if (std::getenv("CI")) FAIL() << whySkip_ << " missing: CI needs it";            \
    GTEST_SKIP() << whySkip_ << " missing; ./test installs it";                      \
  }                                                                                  \
  const auto sway = Sway::Start(notificationArea, whySkip_);                         \
  ASSERT_NE(sway, nullptr) << whySkip_

const std::string MainTitle = "    Весы    << TORVEL >>";

// The display on the scale, started as the desktop starts it.
ChildProcess StartDisplay(const Sway& sway, const Station& station, bool withX) {
  std::vector<std::string> environment = sway.Environment(withX);
  // Russian numbers, the system's messages as they are written here.
  environment.insert(environment.end(), {"LC_ALL=", "LANG=ru_RU.UTF-8", "LC_MESSAGES=C"});
  return ChildProcess({station.Executable(), "--tick-ms", "1000"}, environment);
}

// The pop-up's place when XWayland shows it: an unmanaged window of its title.
std::optional<std::pair<int, int>> PopupOnX(const std::string& name) {
  ::Display* display = XOpenDisplay(name.c_str());
  if (!display) return std::nullopt;
  std::optional<std::pair<int, int>> place;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
  for (unsigned i = 0; i < count && !place; ++i) {
    char* title = nullptr;
    XWindowAttributes attributes;
    if (XFetchName(display, children[i], &title) && title && std::string(title) == "DisplayDlg" &&
        XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
        attributes.override_redirect)
      place = std::make_pair(attributes.x, attributes.y);
    if (title) XFree(title);
  }
  if (children) XFree(children);
  XCloseDisplay(display);
  return place;
}

bool ShowsWindow(const Sway& sway, const std::string& part) {
  for (const std::string& window : sway.Windows())
    if (window.find(part) != std::string::npos) return true;
  return false;
}

std::vector<std::string> KeysOf(const std::string& digits) {
  std::vector<std::string> keys;
  for (const char c : digits) {
    const std::string name = c == ',' ? "KP_Decimal" : std::string("KP_") + c;
    keys.push_back("press " + name);
    keys.push_back("release " + name);
  }
  keys.insert(keys.end(), {"press Return", "release Return"});
  return keys;
}

// As a session starts it (WAYLAND_DISPLAY and DISPLAY), the window runs
// through XWayland; sent to the notification area at start, it shows each
// weight on its pop-up, which sway never focuses: every weighing, however
// long it takes to settle, arrives whole in the focused X11 program. The
// window says once that only X11 programs receive the weights.
TEST(WaylandTest, SessionStartTypesEveryWeighingIntoTheFocusedProgramWhileThePopUpShows) {
  REQUIRE_ISOLATED_NETWORK();
  START_SWAY_OR_SKIP(sway, true);
  SimulatedScale scale({"--protocol", "1", "--stdin", "--script", "weight 0.5;settle 0"});
  Station station;
  UseScale(station, scale);
  for (const auto& [key, value] : {std::pair{"Emul_Key", 3}, {"EDisplay_On", 1}, {"Start_Tray", 1},
                                   {"EDisplay_Top", 120}, {"EDisplay_Left", 140}})
    station.Set(key, value);
  ChildProcess display = StartDisplay(*sway, station, true);

  ASSERT_TRUE(WaitFor([&] { return ShowsWindow(*sway, "|Эмуляция клавиатуры|"); }, 15s, 100ms))
      << "the window says that only X11 programs get the keys\n" << display.Stderr();
  sway->Message({"[title=\"Эмуляция клавиатуры\"]", "kill"});
  ASSERT_TRUE(WaitFor([&] {
    return !sway->NotificationItems().empty() && !ShowsWindow(*sway, MainTitle);
  }, 15s, 100ms)) << "in the notification area\n" << display.Stderr();

  // A first load after the scale was seen empty, typed into no program yet:
  // whatever rule arms the output, every load after it is typed.
  scale.process.Write("weight 0\n");
  std::this_thread::sleep_for(1500ms);
  scale.process.Write("weight 0.7;settle 0\n");
  std::this_thread::sleep_for(2500ms);
  std::string error;
  auto target = KeyRecorderClient::Start(sway->XDisplay(), error);
  ASSERT_NE(target, nullptr) << error;
  // The target, mapped last, has the focus: an X11 window of no class.
  std::string focused;
  ASSERT_TRUE(WaitFor([&] { return (focused = sway->Focused()).starts_with("||"); }, 5s, 50ms))
      << focused;

  struct Load {
    const char* weight;
    const char* settle;
    const char* typed;
  };
  const Load loads[] = {{"1.111", "0", "1,111"}, {"2.222", "1", "2,222"},   {"3.333", "1.5", "3,333"},
                        {"4.444", "2", "4,444"}, {"5.555", "2.5", "5,555"}, {"6.666", "3", "6,666"}};
  std::vector<std::string> expected;
  bool popupSeen = false;
  std::vector<std::string> focusMoves;
  for (const Load& load : loads) {
    SCOPED_TRACE(load.weight);
    scale.process.Write("weight 0\n");
    std::this_thread::sleep_for(1500ms);
    scale.process.Write(std::string("weight ") + load.weight + ";settle " + load.settle + "\n");
    const std::vector<std::string> keys = KeysOf(load.typed);
    expected.insert(expected.end(), keys.begin(), keys.end());
    // The focus, watched until the keys are in.
    const bool typed = WaitFor([&] {
      const std::string now = sway->Focused();
      if (now != focused) focusMoves.push_back(now);
      if (const auto place = PopupOnX(sway->XDisplay())) {
        popupSeen = true;
        EXPECT_EQ(*place, std::make_pair(140, 120)) << "where EDisplay_Left and _Top put it";
      }
      return target->WaitForEvents(expected.size(), 50ms);
    }, 10s, 100ms);
    EXPECT_TRUE(typed) << display.Stderr();
  }
  EXPECT_TRUE(popupSeen);
  EXPECT_EQ(focusMoves, std::vector<std::string>{}) << "the focus stays on " << focused;
  sway->Shot(std::string(SCALE_BUILD_DIR) + "/wayland-sway-session.png");
  EXPECT_EQ(target->Finish(error), expected) << error;
  EXPECT_EQ(display.Stop(SIGTERM, 5s), 0);
  EXPECT_EQ(display.Stderr(),
            "scale-display: keyboard emulation: XTest on X display " + sway->XDisplay() +
                "; only X11 programs receive the weights (cannot open /dev/uinput: No such file or "
                "directory; no remote desktop portal: The name org.freedesktop.portal.Desktop was "
                "not provided by any .service files)\n")
      << "nothing else on stderr";
}

// With no notification area the window minimised at start stays on screen
// (sway has no minimising) and the pop-up shows each weight where asked; a
// notification area that comes up later takes the window. With emulation
// off, not a word on stderr.
TEST(WaylandTest, WithoutANotificationAreaThePopUpShowsAndOneThatComesLaterIsUsed) {
  REQUIRE_ISOLATED_NETWORK();
  START_SWAY_OR_SKIP(sway, false);
  SimulatedScale scale({"--protocol", "1", "--stdin", "--script", "weight 0.5;settle 0"});
  Station station;
  UseScale(station, scale);
  for (const auto& [key, value] : {std::pair{"EDisplay_On", 1}, {"Start_Tray", 1},
                                   {"EDisplay_Top", 300}, {"EDisplay_Left", 400}})
    station.Set(key, value);
  ChildProcess display = StartDisplay(*sway, station, true);
  ASSERT_TRUE(WaitFor([&] { return ShowsWindow(*sway, MainTitle); }, 15s, 100ms)) << display.Stderr();
  std::this_thread::sleep_for(2s);  // the first tick minimised it
  scale.process.Write("weight 1.25\n");
  ASSERT_TRUE(WaitFor([&] { return PopupOnX(sway->XDisplay()).has_value(); }, 5s, 50ms))
      << display.Stderr();
  EXPECT_EQ(*PopupOnX(sway->XDisplay()), std::make_pair(400, 300));
  const std::string shot = std::string(SCALE_BUILD_DIR) + "/wayland-sway-popup.png";
  ASSERT_TRUE(sway->Shot(shot));
  const QImage picture(QString::fromStdString(shot));
  const QRgb inside = picture.pixel(400 + 40, 300 + 10);
  EXPECT_TRUE(qBlue(inside) > 200 && qRed(inside) < 60) << "the pop-up's blue panel on screen";
  EXPECT_FALSE(sway->Focused().find("DisplayDlg") != std::string::npos);

  std::string error;
  ASSERT_TRUE(sway->StartNotificationArea(error)) << error;
  EXPECT_TRUE(WaitFor([&] {
    return !sway->NotificationItems().empty() && !ShowsWindow(*sway, MainTitle);
  }, 10s, 100ms)) << "the window goes into the notification area that came up";
  EXPECT_EQ(display.Stop(SIGTERM, 5s), 0);
  EXPECT_EQ(display.Stderr(), "") << "quiet";
}

// With Wayland alone (no XWayland) the window runs natively; its pop-up,
// which sway would focus, is not shown, and the keys have no way: each
// said once, nothing else.
TEST(WaylandTest, WaylandAloneRunsNativelyAndSaysOnceWhatItCannotDo) {
  REQUIRE_ISOLATED_NETWORK();
  START_SWAY_OR_SKIP(sway, true);
  SimulatedScale scale({"--protocol", "1", "--stdin", "--script", "weight 0.5;settle 0"});
  Station station;
  UseScale(station, scale);
  for (const auto& [key, value] : {std::pair{"Emul_Key", 3}, {"EDisplay_On", 1}, {"Start_Tray", 1}})
    station.Set(key, value);
  ChildProcess display = StartDisplay(*sway, station, false);
  ASSERT_TRUE(WaitFor([&] { return ShowsWindow(*sway, "scale-display||"); }, 15s, 100ms))
      << "a native window\n" << display.Stderr();
  ASSERT_TRUE(WaitFor([&] {
    return !sway->NotificationItems().empty() && !ShowsWindow(*sway, "scale-display||");
  }, 15s, 100ms)) << "in the notification area\n" << display.Stderr();
  for (const char* weight : {"weight 0\n", "weight 1.25\n", "weight 0\n", "weight 2.5\n"}) {
    scale.process.Write(weight);
    std::this_thread::sleep_for(1200ms);
  }
  EXPECT_EQ(sway->Focused().find("scale-display"), std::string::npos);
  EXPECT_EQ(display.Stop(SIGTERM, 5s), 0);
  EXPECT_EQ(display.Stderr(),
            "scale-display: keyboard emulation off: cannot open /dev/uinput: No such file or "
            "directory; no remote desktop portal: The name org.freedesktop.portal.Desktop was not "
            "provided by any .service files; no X display\n"
            "scale-display: the pop-up weight window is not shown on this Wayland desktop, where "
            "any window shown takes the keyboard focus\n")
      << "each once, nothing else";
}

}  // namespace
}  // namespace scale::testing
