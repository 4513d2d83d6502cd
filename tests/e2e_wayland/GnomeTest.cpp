// The window on GNOME as a session starts it: GNOME Shell headless with
// XWayland, its remote desktop portal (xdg-desktop-portal and its GNOME
// back end) and, when asked, the AppIndicator extension as the
// notification area. The shell's scripting tells which window has the
// keyboard focus and answers the portal's question as a user would. This
// machine has no /dev/uinput, so the keys go through the portal: to a
// native Wayland text field (GTK 4) and to an X11 program alike.
#include <gtest/gtest.h>
#include <signal.h>

#include <QImage>
#include <chrono>
#include <thread>

#include "e2e_wayland/DisplayOnDesktop.h"
#include "e2e_wayland/GnomeShell.h"
#include "support/IsolatedNetwork.h"
#include "support/Station.h"
#include "support/WaitFor.h"
#include "support/XvfbServer.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

#define START_GNOME_OR_SKIP(gnome, ...)                                   \
  SKIP_UNLESS_INSTALLED(MissingGnomePrograms());                          \
  std::string whyNot_;                                                    \
  const auto gnome = GnomeShell::Start(GnomeShell::Options __VA_ARGS__, whyNot_); \
  ASSERT_NE(gnome, nullptr) << whyNot_

const std::string PortalChosen =
    "scale-display: keyboard emulation: the desktop's remote desktop portal (cannot open "
    "/dev/uinput: No such file or directory)\n";

// The native text field (tests/e2e_wayland/key_target.py) and the key
// events it had.
class GtkKeyTarget {
 public:
  explicit GtkKeyTarget(const GnomeShell& gnome)
      : process_({"/usr/bin/python3", SCALE_SOURCE_DIR "/tests/e2e_wayland/key_target.py"},
                 Extend(gnome.Environment(false))) {}
  bool Ready() { return process_.WaitForLine("ready", 15s); }
  bool WaitForEvents(size_t count, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (Events().size() < count && std::chrono::steady_clock::now() < end)
      process_.ReadLine(10ms);
    return Events().size() >= count;
  }
  std::vector<std::string> Events() const {
    std::vector<std::string> events;
    for (const std::string& line : process_.Lines())
      if (line.rfind("press ", 0) == 0 || line.rfind("release ", 0) == 0) events.push_back(line);
    return events;
  }
  static constexpr const char* Window = "wayland|scale.KeyTarget|key target";

 private:
  static std::vector<std::string> Extend(std::vector<std::string> environment) {
    environment.push_back("GSK_RENDERER=cairo");  // no GPU here
    return environment;
  }
  ChildProcess process_;
};

// The pop-up's blue panel at that point, fading, over GNOME's dark blue
// desktop beside it.
bool BluerThanTheDesktop(const QImage& picture, int x, int y) {
  const QRgb panel = picture.pixel(x, y), desktop = picture.pixel(x - 60, y);
  return qBlue(panel) > qBlue(desktop) + 30 && qRed(panel) < 60;
}

// Puts the loads on with the native text field focused, as a click on it
// does; the field has every key they typed.
void TypeIntoTheNativeField(const GnomeShell& gnome, SimulatedScale& scale,
                            const std::vector<Load>& loads, std::pair<int, int> popupPlace,
                            ChildProcess& display, LoadsWatched& watched) {
  GtkKeyTarget native(gnome);
  ASSERT_TRUE(native.Ready());
  ASSERT_TRUE(gnome.Activate(GtkKeyTarget::Window)) << gnome.Focused();
  PutOnLoads(scale, loads, KeyNames::MainKeys,
             {[&] { return gnome.Focused(); }, GtkKeyTarget::Window,
              [&](size_t count, std::chrono::milliseconds limit) { return native.WaitForEvents(count, limit); },
              gnome.XDisplay(), popupPlace},
             display, watched);
  EXPECT_EQ(native.Events(), watched.expected);
}

// As a session starts it (WAYLAND_DISPLAY and DISPLAY), the window runs
// through XWayland and goes into the AppIndicator extension's notification
// area at start; the keys go through the portal, which asks once. Each
// weight shows on the pop-up, which GNOME never focuses: every weighing,
// however long it takes to settle, arrives whole in the focused program, a
// native Wayland one and an X11 one.
TEST(GnomeTest, SessionStartTypesEveryWeighingThroughThePortalIntoNativeAndX11Programs) {
  REQUIRE_ISOLATED_NETWORK();
  START_GNOME_OR_SKIP(gnome, {.notificationArea = true, .portal = true});
  ScaleAndStation on({{"Emul_Key", 3}, {"EDisplay_On", 1}, {"Start_Tray", 1}, {"EDisplay_Top", 120},
                      {"EDisplay_Left", 140}});
  auto& [scale, station] = on;
  ChildProcess display = StartDisplay(station, gnome->Environment(true));
  ASSERT_TRUE(WaitFor([&] {
    return !gnome->NotificationItems().empty() && !gnome->ShowsWindow(MainTitle);
  }, 15s, 100ms)) << "in the notification area\n" << display.Stderr();
  std::string error;
  ASSERT_TRUE(gnome->AllowRemoteDesktop(error)) << error << "\n" << display.Stderr();

  // A first load after the scale was seen empty, typed into no program yet:
  // whatever rule arms the output, every load after it is typed.
  scale.process.Write("weight 0\n");
  std::this_thread::sleep_for(1500ms);
  scale.process.Write("weight 0.7;settle 0\n");
  std::this_thread::sleep_for(2500ms);

  const std::vector<Load> first(SettlingLoads.begin(), SettlingLoads.begin() + 3);
  const std::vector<Load> then(SettlingLoads.begin() + 3, SettlingLoads.end());
  LoadsWatched intoNative;
  ASSERT_NO_FATAL_FAILURE(TypeIntoTheNativeField(*gnome, scale, first, {140, 120}, display, intoNative));

  auto x11 = KeyRecorderClient::Start(gnome->XDisplay(), error);
  ASSERT_NE(x11, nullptr) << error;
  // The recorder, an X11 window of no class and no title.
  ASSERT_TRUE(gnome->Activate("x11||")) << gnome->Focused();
  LoadsWatched intoX11;
  PutOnLoads(scale, then, KeyNames::MainKeys,
             {[&] { return gnome->Focused(); }, "x11||",
              [&](size_t count, std::chrono::milliseconds limit) { return x11->WaitForEvents(count, limit); },
              gnome->XDisplay(), {140, 120}},
             display, intoX11);
  EXPECT_EQ(x11->Finish(error), intoX11.expected) << error;

  EXPECT_TRUE(intoNative.popupSeen || intoX11.popupSeen);
  EXPECT_EQ(intoNative.focusMoves, std::vector<std::string>{}) << "the focus stays on the text field";
  EXPECT_EQ(intoX11.focusMoves, std::vector<std::string>{}) << "the focus stays on the X11 program";
  EXPECT_EQ(display.Stop(SIGTERM, 5s), 0);
  EXPECT_EQ(display.Stderr(), PortalChosen) << "nothing else on stderr";
}

// With no notification area (GNOME's own way) the window minimised by its
// user stays minimised on the task bar, and the pop-up shows each weight
// where asked; the AppIndicator extension, coming up later, takes the
// window. With emulation off, not a word on stderr.
TEST(GnomeTest, WithoutANotificationAreaThePopUpShowsWhileMinimisedAndTheExtensionLaterIsUsed) {
  REQUIRE_ISOLATED_NETWORK();
  START_GNOME_OR_SKIP(gnome, {.notificationArea = false, .portal = false});
  ScaleAndStation on({{"EDisplay_On", 1}, {"EDisplay_Top", 300}, {"EDisplay_Left", 400}});
  auto& [scale, station] = on;
  ChildProcess display = StartDisplay(station, gnome->Environment(true));
  const std::string window = "x11|scale-display|" + MainTitle + "|";
  ASSERT_TRUE(WaitFor([&] { return gnome->ShowsWindow(window + "shown"); }, 15s, 100ms))
      << display.Stderr();
  std::this_thread::sleep_for(2s);  // connected, showing the weight
  const std::string windowShot = std::string(SCALE_BUILD_DIR) + "/wayland-gnome-window.png";
  EXPECT_TRUE(gnome->Shot(windowShot));

  // Minimised as its title bar's button does.
  ASSERT_TRUE(gnome->Eval(
      "global.get_window_actors().map(a => a.meta_window).find(w => w.title === " +
      std::string("\"") + MainTitle + "\").minimize()"));
  ASSERT_TRUE(WaitFor([&] { return gnome->ShowsWindow(window + "minimised"); }, 5s, 100ms));
  // The weight on the scale shows at once, fades and goes; a new one shows again.
  const auto popupShown = [&] { return PopupOnX(gnome->XDisplay()).has_value(); };
  ASSERT_TRUE(WaitFor(popupShown, 5s, 50ms)) << display.Stderr();
  ASSERT_TRUE(WaitFor([&] { return !popupShown(); }, 5s, 50ms));
  scale.process.Write("weight 1.25\n");
  ASSERT_TRUE(WaitFor(popupShown, 5s, 50ms)) << display.Stderr();
  EXPECT_EQ(*PopupOnX(gnome->XDisplay()), std::make_pair(400, 300));
  const std::string popupShot = std::string(SCALE_BUILD_DIR) + "/wayland-gnome-popup.png";
  ASSERT_TRUE(gnome->Shot(popupShot));
  EXPECT_TRUE(BluerThanTheDesktop(QImage(QString::fromStdString(popupShot)), 400 + 40, 300 + 10))
      << "the pop-up's blue panel on screen";
  EXPECT_EQ(gnome->Focused().find("DisplayDlg"), std::string::npos);
  EXPECT_TRUE(gnome->ShowsWindow(window + "minimised")) << "on the task bar still";

  std::string error;
  ASSERT_TRUE(gnome->StartNotificationArea(error)) << error;
  EXPECT_TRUE(WaitFor([&] {
    return !gnome->NotificationItems().empty() && !gnome->ShowsWindow(MainTitle);
  }, 10s, 100ms)) << "the window goes into the notification area that came up";
  EXPECT_EQ(display.Stop(SIGTERM, 5s), 0);
  EXPECT_EQ(display.Stderr(), "") << "quiet";
}

// With Wayland alone (no XWayland for the program) the window runs
// natively, and the keys go through the portal into the focused native
// program while the window stays on screen beside it: said once, nothing
// else.
TEST(GnomeTest, WaylandAloneRunsNativelyAndTypesThroughThePortal) {
  REQUIRE_ISOLATED_NETWORK();
  START_GNOME_OR_SKIP(gnome, {.notificationArea = false, .portal = true});
  ScaleAndStation on({{"Emul_Key", 3}, {"EDisplay_On", 1}});
  auto& [scale, station] = on;
  ChildProcess display = StartDisplay(station, gnome->Environment(false));
  const std::string window = "wayland|scale-display|" + MainTitle + "|shown";
  ASSERT_TRUE(WaitFor([&] { return gnome->ShowsWindow(window); }, 15s, 100ms))
      << "a native window\n" << display.Stderr();
  std::string error;
  ASSERT_TRUE(gnome->AllowRemoteDesktop(error)) << error << "\n" << display.Stderr();
  std::this_thread::sleep_for(2s);  // connected, showing the weight
  EXPECT_TRUE(gnome->Shot(std::string(SCALE_BUILD_DIR) + "/wayland-gnome-native.png"));

  LoadsWatched watched;
  ASSERT_NO_FATAL_FAILURE(TypeIntoTheNativeField(*gnome, scale, SettlingLoads, {0, 0}, display, watched));
  EXPECT_EQ(watched.focusMoves, std::vector<std::string>{}) << "the focus stays on the text field";
  EXPECT_EQ(display.Stop(SIGTERM, 5s), 0);
  EXPECT_EQ(display.Stderr(), PortalChosen) << "once, nothing else";
}

}  // namespace
}  // namespace scale::testing
