// The window used as a person uses it: on a desktop with a window manager,
// by the pointer and the keys, the network scales on a network of their own.
// What it shows is judged from pictures of the screen, by regions and
// colours. One test per flow a person follows.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/IniFile.h"
#include "e2e_desktop/Desktop.h"
#include "e2e_network/NetworkScale.h"
#include "e2e_network/PrivateNetwork.h"
#include "support/IsolatedNetwork.h"
#include "support/Station.h"
#include "support/WaitFor.h"
#include "support/Weighings.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

const std::string Title = "    Весы    << TORVEL >>";

// The window's controls where it lays them out: the design's places in its
// client area; those along the bottom keep their distance from the bottom
// edge of the window's outer size.
class Layout {
 public:
  explicit Layout(const WindowPlace& window) : w_(window) {}
  QRect Panel(bool fullScreen = false) const {
    return w_.Area(33, 39, w_.outerWidth - 75, w_.outerHeight - 250 + (fullScreen ? 150 : 0));
  }
  QRect Inside() const { return Panel().adjusted(12, 12, -12, -12); }  // within the border
  // The middle, where the digits are and the indicators are not.
  QRect Digits() const {
    const QRect inside = Inside();
    return inside.adjusted(inside.width() / 5, 0, -inside.width() / 5, 0);
  }
  // Away from every control on the panel.
  QPoint PanelSpot() const { return Panel().bottomRight() - QPoint(120, 60); }
  // A control of the settings panel, placed inside the weight panel.
  QRect Setting(int left, int top, int width, int height) const {
    return w_.Area(33 + left, 39 + top, width, height);
  }
  QRect ColourOfPanel() const { return Setting(93, 16, 145, 22); }
  QRect ColourOfText() const { return Setting(93, 53, 145, 22); }
  QRect Size() const { return Setting(107, 88, 131, 26); }
  QRect FullScreenButton() const { return Setting(107, 131, 131, 25); }
  QRect PopupSwitch() const { return Setting(234, 176, 16, 17); }
  QRect Typing() const { return Setting(26, 255, 271, 26); }
  QRect FirstLabel() const { return Setting(26, 19, 36, 18); }  // "Фон:"
  QPoint Connect() const { return w_.At(87, 19); }
  QRect ZeroButton() const { return w_.Area(37, w_.outerHeight - 171, 111, 111); }
  QRect TareButton() const { return w_.Area(174, w_.outerHeight - 171, 111, 111); }
  QRect ScaleList() const { return w_.Area(35, w_.outerHeight - 176, 230, 121); }
  QPoint ScaleListButton() const { return w_.At(110, w_.outerHeight - 194); }  // "Список IP адресов"

 private:
  WindowPlace w_;
};

// The window, once the window manager has shown it maximised.
std::optional<Layout> WaitForWindow(const Desktop& desktop) {
  std::optional<WindowPlace> place;
  if (!WaitFor([&] { return (place = desktop.Find(Title)) && place->client.width() > 1200; }, 15s,
               50ms))
    return std::nullopt;
  return Layout(*place);
}

// The scale list's lines of text, each a band of rows with ink on the
// white list (a selected line is a band of its own colour).
std::vector<QRect> ListLines(const QImage& shot, const Layout& at) {
  std::vector<QRect> lines;
  const QRect list = at.ScaleList();
  for (int y = list.top(); y <= list.bottom(); ++y) {
    const bool ink = ShareOf(shot, QRect(list.left(), y, list.width(), 1), IsLight) < 0.97;
    if (ink && (lines.empty() || lines.back().bottom() != y - 1))
      lines.push_back(QRect(list.left(), y, list.width(), 1));
    else if (ink)
      lines.back().setBottom(y);
  }
  return lines;
}

// The line stands out from the list: its background is not the list's.
bool Highlighted(const QImage& shot, const QRect& line) { return ShareOf(shot, line, IsLight) < 0.5; }

bool ShowsDigits(const QImage& shot, const Layout& at, bool (*ink)(QRgb) = IsYellow) {
  return ShareOf(shot, at.Inside(), ink) > 0.01 && ShareOf(shot, at.Inside(), IsAqua) == 0;
}

// Waits until the picture of the screen shows what is asked.
template <typename Shows>
bool ScreenShows(const Desktop& desktop, Shows shows, std::chrono::milliseconds limit = 3s) {
  return WaitFor([&] { return shows(desktop.Shot()); }, limit, 100ms);
}

// A simulated serial scale on COM7, the saved protocol 1 and any further
// settings, and the display with its window on the desktop.
struct WindowOnSerialScale {
  WindowOnSerialScale(const Desktop& desktop, const std::vector<std::string>& scaleArguments,
                      const std::vector<std::pair<const char*, int>>& settings = {})
      : scale(scaleArguments), display(Start(desktop, settings)) {}
  // The window connected at the first tick, the scale's weight on its panel.
  std::optional<Layout> Reading(const Desktop& desktop) {
    std::optional<Layout> at = WaitForWindow(desktop);
    if (at && !ScreenShows(desktop, [&](const QImage& shot) { return ShowsDigits(shot, *at); }, 10s))
      at.reset();
    return at;
  }
  std::string Said() { return scale.process.Stderr() + display.Stderr(); }

  SimulatedScale scale;
  Station station;
  ChildProcess display;

 private:
  ChildProcess Start(const Desktop& desktop, const std::vector<std::pair<const char*, int>>& settings) {
    UseScale(station, scale);
    for (const auto& [key, value] : settings) station.Set(key, value);
    return station.StartWindow(desktop.Display(), {"--tick-ms", "1000"});
  }
};

// The settings panel is open: its first colour picker on the weight panel.
bool SettingsOpen(const QImage& shot, const Layout& at) {
  return ShareOf(shot, at.ColourOfPanel(), IsLight) > 0.5;
}

// Opens a drop-down list by a click and takes an item with the keys.
void ChooseWithKeys(const Desktop& desktop, const QRect& box,
                    const std::vector<std::string>& keys) {
  desktop.Click(box.center());
  // Open when the list covers the panel just under the box (the names'
  // ends, right of the swatches).
  const QRect under(box.right() - 40, box.bottom() + 4, 30, 8);
  EXPECT_TRUE(ScreenShows(desktop, [&](const QImage& shot) { return ShareOf(shot, under, IsLight) > 0.5; }))
      << "the list opens";
  desktop.Keys(keys);
}

std::string Setting(const Station& station, const std::string& key) {
  return IniFile(station.SettingsFile()).Read("Base", key);
}

// Every control of the settings panel, each choice seen on the screen or in
// the settings file; the double click that opens the panel leaves it open.
TEST(DesktopTest, SettingsOpenWithADoubleClickAndEveryChoiceTakesEffect) {
  REQUIRE_ISOLATED_NETWORK();
  START_DESKTOP_OR_SKIP(desktop, false);
  WindowOnSerialScale on(*desktop, {"--protocol", "1", "--script", "weight 1.234;settle 0.3"});
  const std::optional<Layout> at = on.Reading(*desktop);
  ASSERT_TRUE(at) << on.Said();
  const Station& station = on.station;
  const int normalDigits = InkHeight(desktop->Shot(), at->Digits(), IsYellow);

  desktop->DoubleClick(at->PanelSpot());
  std::this_thread::sleep_for(1s);  // as long as a person looks: the panel stays open
  QImage shot = desktop->Shot();
  ASSERT_TRUE(SettingsOpen(shot, *at)) << "a double click opens the settings";
  EXPECT_GT(ShareOf(shot, at->FirstLabel(), IsYellow), 0.05) << "labels in yellow on blue";
  desktop->Click(at->PanelSpot());
  EXPECT_TRUE(ScreenShows(*desktop, [&](const QImage& shot) { return !SettingsOpen(shot, *at); }))
      << "a click closes them";
  std::this_thread::sleep_for(600ms);  // a person's pause: no double click with that click
  desktop->DoubleClick(at->PanelSpot());
  ASSERT_TRUE(ScreenShows(*desktop, [&](const QImage& shot) { return SettingsOpen(shot, *at); }));

  // "Развернуть" under the pointer: its yellow caption on a face it can be read on.
  desktop->MoveTo(at->FullScreenButton().center());
  EXPECT_TRUE(ScreenShows(*desktop, [&](const QImage& shot) {
    const QRect button = at->FullScreenButton().adjusted(2, 2, -2, -2);
    return Contrast(CommonestIn(shot, button), qRgb(255, 255, 0)) >= 4.5 &&
           ShareOf(shot, button, IsYellow) > 0.02;
  })) << "4.5:1 at least";

  // The panel's colour: from blue three up the list, to red.
  ChooseWithKeys(*desktop, at->ColourOfPanel(), {"Up", "Up", "Up", "Return"});
  EXPECT_TRUE(ScreenShows(*desktop, [&](const QImage& shot) { return ShareOf(shot, at->Inside(), IsRed) > 0.95; }))
      << "a red panel, the settings closed";

  // The text colour: the last of the list, white; the panel's labels take it.
  desktop->DoubleClick(at->PanelSpot());
  ASSERT_TRUE(ScreenShows(*desktop, [&](const QImage& shot) { return SettingsOpen(shot, *at); }));
  ChooseWithKeys(*desktop, at->ColourOfText(), {"End", "Return"});
  desktop->DoubleClick(at->PanelSpot());
  EXPECT_TRUE(ScreenShows(*desktop, [&](const QImage& shot) {
    return ShareOf(shot, at->FirstLabel(), IsWhite) > 0.05 && ShareOf(shot, at->FirstLabel(), IsYellow) == 0;
  })) << "the labels in white";

  // Smaller digits: "Мелкий", one down from "Нормальный".
  ChooseWithKeys(*desktop, at->Size(), {"Down", "Return"});
  EXPECT_TRUE(ScreenShows(*desktop, [&](const QImage& shot) { return !SettingsOpen(shot, *at); }));

  // Full screen and back: the panel reaches 150 pixels further down, then not.
  const QRect belowPanel(at->Panel().left() + 20, at->Panel().bottom() + 20, 100, 100);
  for (const bool fullScreen : {true, false}) {
    desktop->DoubleClick(at->PanelSpot());
    ASSERT_TRUE(ScreenShows(*desktop, [&](const QImage& shot) { return SettingsOpen(shot, *at); }));
    desktop->Click(at->FullScreenButton().center());
    EXPECT_TRUE(ScreenShows(*desktop, [&](const QImage& shot) {
      return (ShareOf(shot, belowPanel, IsRed) > 0.95) == fullScreen;
    })) << "full screen " << fullScreen;
  }

  // The pop-up switch and the keyboard emulation are kept in the settings.
  desktop->DoubleClick(at->PanelSpot());
  ASSERT_TRUE(ScreenShows(*desktop, [&](const QImage& shot) { return SettingsOpen(shot, *at); }));
  desktop->Click(at->PopupSwitch().center());
  EXPECT_TRUE(WaitFor([&] { return Setting(station, "EDisplay_On") == "1"; }, 3s, 50ms));
  desktop->DoubleClick(at->PanelSpot());
  ASSERT_TRUE(ScreenShows(*desktop, [&](const QImage& shot) { return SettingsOpen(shot, *at); }));
  ChooseWithKeys(*desktop, at->Typing(), {"Down", "Down", "Down", "Return"});
  EXPECT_TRUE(WaitFor([&] { return Setting(station, "Emul_Key") == "3"; }, 3s, 50ms))
      << "\"значение <Enter>\"";

  // Connected again: white digits on red, smaller than at first.
  desktop->Click(at->Connect());
  ASSERT_TRUE(ScreenShows(*desktop, [&](const QImage& shot) { return ShowsDigits(shot, *at, IsWhite); }, 5s));
  EXPECT_LT(InkHeight(desktop->Shot(), at->Digits(), IsWhite), normalDigits * 3 / 4);
  EXPECT_EQ(on.display.Stop(SIGTERM, 5s), 0);
}

// The zero and tare buttons under the pointer and pressed keep their colour
// and a readable caption, and their command reaches the scale; the connect
// button switches off (the help text back) and on again (the weight back).
TEST(DesktopTest, ZeroAndTareReachTheScaleAndTheConnectButtonReconnects) {
  REQUIRE_ISOLATED_NETWORK();
  START_DESKTOP_OR_SKIP(desktop, false);
  WindowOnSerialScale on(*desktop, {"--protocol", "1", "--verbose", "--script", "weight 1.234"});
  const std::optional<Layout> at = on.Reading(*desktop);
  ASSERT_TRUE(at) << on.Said();
  SimulatedScale& scale = on.scale;

  struct Button {
    const char* name;
    QRect area;
    bool (*hasFaceHue)(QRgb);
    const char* command;  // as the scale receives it
  };
  const Button buttons[] = {
      {"zero", at->ZeroButton(), [](QRgb c) { return qRed(c) > 2 * qGreen(c) && qRed(c) > 2 * qBlue(c); },
       "received 0x0E"},
      {"tare", at->TareButton(), [](QRgb c) { return qGreen(c) > 2 * qRed(c) && qGreen(c) > 2 * qBlue(c); },
       "received 0x0D"},
  };
  for (const Button& button : buttons) {
    SCOPED_TRACE(button.name);
    const QRect face = button.area.adjusted(3, 3, -3, -3);
    const auto readable = [&](const QImage& shot) {
      const QRgb colour = CommonestIn(shot, face);
      return button.hasFaceHue(colour) && Contrast(colour, qRgb(255, 255, 255)) >= 3.0 &&
             ShareOf(shot, face, IsWhite) > 0.02;
    };
    const auto staysReadable = [&] {
      return !WaitFor([&] { return !readable(desktop->Shot()); }, 600ms, 100ms);
    };
    ASSERT_TRUE(ScreenShows(*desktop, readable)) << "shown at rest, readable";
    desktop->MoveTo(face.center());
    EXPECT_TRUE(staysReadable()) << "under the pointer";
    desktop->Press(face.center());
    EXPECT_TRUE(staysReadable()) << "pressed";
    desktop->Release();
    EXPECT_TRUE(WaitFor([&] { return scale.process.Stderr().find(button.command) != std::string::npos; },
                        3s, 50ms))
        << "the command reaches the scale";
  }

  desktop->Click(at->Connect());
  EXPECT_TRUE(ScreenShows(*desktop, [&](const QImage& shot) {
    return ShareOf(shot, at->Inside(), IsAqua) > 0.2 && ShareOf(shot, at->ZeroButton(), IsRed) < 0.01;
  })) << "off: the help text, no zero button";
  desktop->Click(at->Connect());
  EXPECT_TRUE(ScreenShows(*desktop, [&](const QImage& shot) { return ShowsDigits(shot, *at); }, 5s))
      << "on again: the weight";
  EXPECT_EQ(on.display.Stop(SIGTERM, 5s), 0);
}

// Sent to the notification area at the automatic connection (Start_Tray),
// the window stays there; the pop-up shows each new weight meanwhile; a
// click on the icon brings the window back, minimised it goes there again,
// and once back the pop-up stays away.
TEST(DesktopTest, InTheNotificationAreaThePopUpShowsEachNewWeightUntilTheIconIsClicked) {
  REQUIRE_ISOLATED_NETWORK();
  START_DESKTOP_OR_SKIP(desktop, true);
  WindowOnSerialScale on(*desktop, {"--protocol", "1", "--stdin", "--script", "weight 1.234"},
                         {{"EDisplay_On", 1}, {"Start_Tray", 1}});
  SimulatedScale& scale = on.scale;
  // Gone from the screen, and its icon in the same place on two looks in a
  // row: the panel may still be placing it.
  const auto inNotificationArea = [&] {
    QRect icons;
    return WaitFor([&] {
      const QRect now = desktop->NotificationIcons();
      const bool settled = !desktop->Find(Title) && now.width() >= 16 && now == icons;
      icons = now;
      return settled;
    }, 10s, 200ms);
  };
  // Back at one click on the icon, maximised, the icon gone.
  const auto clickIcon = [&] {
    std::optional<WindowPlace> back;
    if (!desktop->ClickNotificationIcon()) return false;
    return WaitFor([&] {
      return (back = desktop->Find(Title)) && back->client.width() > 1200 &&
             desktop->NotificationIcons().width() < 16;
    }, 5s, 50ms);
  };
  const auto popupShows = [&] {
    const std::optional<WindowPlace> popup = desktop->Find("DisplayDlg");
    if (!popup) return false;
    const QImage shot = desktop->Shot();
    return ShareOf(shot, popup->client, IsBlue) > 0.3 && ShareOf(shot, popup->client, IsYellow) > 0.01;
  };

  ASSERT_TRUE(inNotificationArea()) << "hidden at the first tick, an icon in its place\n"
                                    << on.Said();
  scale.process.Write("weight 2.5\n");
  EXPECT_TRUE(WaitFor(popupShows, 5s, 100ms)) << "the new weight on the pop-up";
  ASSERT_TRUE(clickIcon());

  desktop->Minimise(Title);
  ASSERT_TRUE(inNotificationArea()) << "minimised: in the notification area again";
  ASSERT_TRUE(clickIcon());
  EXPECT_TRUE(WaitFor([&] { return !desktop->Find("DisplayDlg"); }, 5s, 100ms)) << "the pop-up faded";
  scale.process.Write("weight 3.75\n");
  EXPECT_FALSE(WaitFor(popupShows, 1500ms, 100ms)) << "no pop-up beside the window";
  EXPECT_EQ(on.display.Stop(SIGTERM, 5s), 0);
}

// A notification area that comes up after the display (a panel late at a
// slow login) is taken once it is there: the window Start_Tray minimised
// onto the task bar moves into it, and one click brings it back.
TEST(DesktopTest, NotificationAreaThatComesUpLaterIsUsed) {
  REQUIRE_ISOLATED_NETWORK();
  START_DESKTOP_OR_SKIP(desktop, false);
  WindowOnSerialScale on(*desktop, {"--protocol", "1", "--script", "weight 1.234"},
                         {{"Start_Tray", 1}});
  ASSERT_TRUE(WaitForWindow(*desktop)) << on.Said();
  ASSERT_TRUE(WaitFor([&] { return !desktop->Find(Title); }, 10s, 50ms))
      << "minimised at the first tick\n" << on.Said();
  std::string error;
  ASSERT_TRUE(desktop->StartNotificationArea(error)) << error;
  const std::optional<QPoint> icon = desktop->ClickNotificationIcon();
  ASSERT_TRUE(icon) << "the icon in the notification area that came up\n" << on.Said();
  std::optional<WindowPlace> back;
  QRect iconsAfter;
  EXPECT_TRUE(WaitFor([&] {
    back = desktop->Find(Title);
    iconsAfter = desktop->NotificationIcons();
    return back && back->client.width() > 1200 && iconsAfter.width() < 16;
  }, 5s, 50ms)) << "one click brings it back: the window "
                << (back ? std::to_string(back->client.width()) + " wide" : std::string("not found"))
                << ", icons " << iconsAfter.width() << " wide at " << iconsAfter.x() << ","
                << iconsAfter.y() << ", clicked at " << icon->x() << "," << icon->y() << "\n"
                << on.Said();
  EXPECT_EQ(on.display.Stop(SIGTERM, 5s), 0);
}

// The network scales on a network of their own: the registrar chosen in the
// last run is found and polled again at the start, also after a restart;
// switched off and on, the list fills again, and a click on the printing
// scale in it chooses that one.
TEST(DesktopTest, NetworkScaleOfTheLastRunIsChosenAgainAndAnotherFromTheList) {
  REQUIRE_ISOLATED_NETWORK();
  START_DESKTOP_OR_SKIP(desktop, false);
  MAKE_PRIVATE_NETWORK_OR_SKIP(network, {"10.77.0.3"});
  NetworkScale registrar(*network, "--registrar", "10.77.0.2");
  NetworkScale printing(*network, "--printing-scale", "10.77.0.3");
  ASSERT_TRUE(registrar.listening && printing.listening)
      << registrar.process.Stderr() << printing.process.Stderr();
  registrar.Steps("weight 1.5");
  Station station;
  station.Set("COM_Port", 5);
  station.Set("IP_Addr", PrivateAddress(2));
  const auto polls = [&] {
    const std::string said = registrar.process.Stderr();
    size_t count = 0;
    for (size_t at = said.find("poll 0xA1"); at != std::string::npos; at = said.find("poll 0xA1", at + 1))
      ++count;
    return count;
  };

  std::optional<ChildProcess> display;
  std::optional<Layout> at;
  for (const char* run : {"first run", "after a restart"}) {
    SCOPED_TRACE(run);
    if (display) {
      ASSERT_EQ(display->Stop(SIGTERM, 5s), 0);
    }
    display.emplace(network->OnDisplaySide({station.Executable(), "--tick-ms", "1000"}),
                    std::vector<std::string>{"LC_ALL=ru_RU.UTF-8", "DISPLAY=" + desktop->Display()});
    at = WaitForWindow(*desktop);
    ASSERT_TRUE(at) << display->Stderr();
    const size_t before = polls();
    EXPECT_TRUE(WaitFor([&] { return polls() > before && ShowsDigits(desktop->Shot(), *at); }, 25s, 200ms))
        << "the registrar is polled and its weight shown\n" << registrar.process.Stderr();
    EXPECT_EQ(Setting(station, "IP_Addr"), std::to_string(PrivateAddress(2)));
  }

  desktop->Click(at->Connect());
  ASSERT_TRUE(ScreenShows(*desktop, [&](const QImage& shot) { return ShareOf(shot, at->Inside(), IsAqua) > 0.05; }))
      << "switched off";
  desktop->Click(at->Connect());
  std::vector<QRect> lines;
  const auto listed = [&](const QImage& shot) { return (lines = ListLines(shot, *at)).size() == 2; };
  ASSERT_TRUE(ScreenShows(*desktop, listed, 5s)) << "both scales listed again";
  const std::string printingScale = std::to_string(PrivateAddress(3));
  for (const QRect& line : lines) {
    desktop->Click(line.center());
    if (WaitFor([&] { return Setting(station, "IP_Addr") == printingScale; }, 1s, 50ms)) break;
  }
  ASSERT_EQ(Setting(station, "IP_Addr"), printingScale) << "the printing scale chosen";
  // Its first registration after the choice is shown (and recorded).
  printing.Steps("weight 2.25\nregister");
  EXPECT_TRUE(ScreenShows(*desktop, [&](const QImage& shot) { return ShowsDigits(shot, *at); }, 5s));
  EXPECT_EQ(display->Stop(SIGTERM, 5s), 0);
}

// The printing scale is chosen; switched off and on, the scales answer in
// the other order. The choice follows the printing scale's address: the
// registrar in its old slot is never polled, and once the printing scale
// answers again it is selected in the list and its registrations recorded.
TEST(DesktopTest, ChosenNetworkScaleIsFollowedByItsAddressWhenTheScalesAnswerInAnotherOrder) {
  REQUIRE_ISOLATED_NETWORK();
  START_DESKTOP_OR_SKIP(desktop, false);
  MAKE_PRIVATE_NETWORK_OR_SKIP(network, {"10.77.0.3"});
  auto printing = std::make_unique<NetworkScale>(*network, "--printing-scale", "10.77.0.3");
  ASSERT_TRUE(printing->listening) << printing->process.Stderr();
  Station station;
  station.Set("COM_Port", 5);
  ChildProcess display(network->OnDisplaySide({station.Executable(), "--tick-ms", "1000"}),
                       {"LC_ALL=ru_RU.UTF-8", "DISPLAY=" + desktop->Display()});
  const std::optional<Layout> at = WaitForWindow(*desktop);
  ASSERT_TRUE(at) << display.Stderr();
  // The list shows that many lines, in the same place on two pictures in a
  // row: the window may still be settling into its size.
  std::vector<QRect> lines;
  const auto listsLines = [&](size_t count) {
    return ScreenShows(*desktop, [&](const QImage& shot) {
      std::vector<QRect> shown = ListLines(shot, *at);
      const bool settled = shown.size() == count && shown == lines;
      lines = std::move(shown);
      return settled;
    }, 8s);
  };
  ASSERT_TRUE(listsLines(1)) << "the printing scale listed\n" << display.Stderr();
  desktop->Click(lines[0].center());
  const std::string printingScale = std::to_string(PrivateAddress(3));
  ASSERT_TRUE(WaitFor([&] { return Setting(station, "IP_Addr") == printingScale; }, 3s, 50ms));

  NetworkScale registrar(*network, "--registrar", "10.77.0.2");
  ASSERT_TRUE(registrar.listening) << registrar.process.Stderr();
  registrar.Steps("weight 1.5");
  desktop->Click(at->ScaleListButton());
  ASSERT_TRUE(listsLines(2)) << "the registrar listed after the printing scale";

  // Off, the printing scale away, on again: the registrar alone answers,
  // in the first slot, where the printing scale was.
  desktop->Click(at->Connect());
  ASSERT_TRUE(ScreenShows(*desktop, [&](const QImage& shot) { return ShareOf(shot, at->Inside(), IsAqua) > 0.05; }))
      << "switched off";
  printing.reset();
  const size_t polledBefore = registrar.process.Stderr().size();
  desktop->Click(at->Connect());
  ASSERT_TRUE(listsLines(1)) << "the registrar listed alone";
  std::this_thread::sleep_for(2s);  // four of its poll periods
  EXPECT_EQ(registrar.process.Stderr().find("poll 0xA1", polledBefore), std::string::npos)
      << "the registrar is polled in the printing scale's place";
  EXPECT_FALSE(ShowsDigits(desktop->Shot(), *at)) << "the registrar's weight under the printing scale's name";
  EXPECT_FALSE(Highlighted(desktop->Shot(), lines[0])) << "the registrar selected";

  // The printing scale is back, answering after the registrar.
  printing = std::make_unique<NetworkScale>(*network, "--printing-scale", "10.77.0.3");
  ASSERT_TRUE(printing->listening) << printing->process.Stderr();
  desktop->Click(at->ScaleListButton());
  ASSERT_TRUE(listsLines(2)) << "both listed, the printing scale second";
  EXPECT_TRUE(ScreenShows(*desktop, [&](const QImage& shot) {
    const std::vector<QRect> shown = ListLines(shot, *at);
    return shown.size() == 2 && !Highlighted(shot, shown[0]) && Highlighted(shot, shown[1]);
  })) << "the printing scale selected where it answered";
  printing->Steps("weight 2.25\nregister");
  EXPECT_TRUE(ScreenShows(*desktop, [&](const QImage& shot) { return ShowsDigits(shot, *at); }, 5s));
  EXPECT_EQ(display.Stop(SIGTERM, 5s), 0);
  EXPECT_EQ(RecordedWeights(station.LogFile(), "010 . 077 . 000 . 003  - LBX"),
            std::vector<std::string>{"2,250 kg"});
  EXPECT_EQ(registrar.process.Stderr().find("poll 0xA1", polledBefore), std::string::npos);
}

}  // namespace
}  // namespace scale::testing
