// The window on a Wayland desktop as a session starts it: sway headless,
// with XWayland and waybar as its notification area. sway tells which
// window has the keyboard focus; the keys land in a text target of the
// test's own. This machine has no /dev/uinput and sway's portal has no
// remote desktop, so on sway the keys go through XTest and reach the X11
// programs; the uinput way is checked by what it writes (tests/keyboard),
// the portal's on GNOME (GnomeTest.cpp).
#include <gtest/gtest.h>
#include <signal.h>

#include <QImage>
#include <chrono>
#include <thread>

#include "e2e_wayland/DisplayOnDesktop.h"
#include "e2e_wayland/Sway.h"
#include "support/IsolatedNetwork.h"
#include "support/Station.h"
#include "support/WaitFor.h"
#include "support/XvfbServer.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

#define START_SWAY_OR_SKIP(sway, notificationArea)          \
  SKIP_UNLESS_INSTALLED(MissingWaylandPrograms());          \
  std::string whyNot_;                                      \
  const auto sway = Sway::Start(notificationArea, whyNot_); \
  ASSERT_NE(sway, nullptr) << whyNot_

bool ShowsWindow(const Sway& sway, const std::string& part) {
  for (const std::string& window : sway.Windows())
    if (window.find(part) != std::string::npos) return true;
  return false;
}

// As a session starts it (WAYLAND_DISPLAY and DISPLAY), the window runs
// through XWayland; sent to the notification area at start, it shows each
// weight on its pop-up, which sway never focuses: every weighing, however
// long it takes to settle, arrives whole in the focused X11 program. The
// window says once that only X11 programs receive the weights.
TEST(WaylandTest, SessionStartTypesEveryWeighingIntoTheFocusedProgramWhileThePopUpShows) {
  REQUIRE_ISOLATED_NETWORK();
  START_SWAY_OR_SKIP(sway, true);
  ScaleAndStation on({{"Emul_Key", 3}, {"EDisplay_On", 1}, {"Start_Tray", 1}, {"EDisplay_Top", 120},
                      {"EDisplay_Left", 140}});
  auto& [scale, station] = on;
  ChildProcess display = StartDisplay(station, sway->Environment(true));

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

  LoadsWatched watched;
  PutOnLoads(scale, SettlingLoads, KeyNames::Keypad,
             {[&] { return sway->Focused(); }, focused,
              [&](size_t count, std::chrono::milliseconds limit) { return target->WaitForEvents(count, limit); },
              sway->XDisplay(), {140, 120}},
             display, watched);
  EXPECT_TRUE(watched.popupSeen);
  EXPECT_EQ(watched.focusMoves, std::vector<std::string>{}) << "the focus stays on " << focused;
  sway->Shot(std::string(SCALE_BUILD_DIR) + "/wayland-sway-session.png");
  EXPECT_EQ(target->Finish(error), watched.expected) << error;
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
  ScaleAndStation on({{"EDisplay_On", 1}, {"Start_Tray", 1}, {"EDisplay_Top", 300},
                      {"EDisplay_Left", 400}});
  auto& [scale, station] = on;
  ChildProcess display = StartDisplay(station, sway->Environment(true));
  ASSERT_TRUE(WaitFor([&] { return ShowsWindow(*sway, MainTitle); }, 15s, 100ms)) << display.Stderr();
  // Once the first tick has minimised it, a new weight shows on the pop-up:
  // new weights until one does.
  int grams = 1250;
  ASSERT_TRUE(WaitFor([&] {
    scale.process.Write("weight " + std::to_string(grams++ / 1000.0) + "\n");
    return WaitFor([&] { return PopupOnX(sway->XDisplay()).has_value(); }, 500ms, 50ms);
  }, 15s, 0ms)) << display.Stderr();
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
  ScaleAndStation on({{"Emul_Key", 3}, {"EDisplay_On", 1}, {"Start_Tray", 1}});
  auto& [scale, station] = on;
  ChildProcess display = StartDisplay(station, sway->Environment(false));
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
