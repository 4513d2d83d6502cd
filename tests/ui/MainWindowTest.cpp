/*
 * Drives the main window with synthetic clicks, typing, resizing and timer ticks, and reads the
 * outcome from its widgets, from the fields of SlaceDlg() and from the stored settings. Settings
 * and the fake device's ports are arranged before the window is opened, because its first showing
 * reads them. Calls such as ShowStatus or ShowNetControls reach the widgets through
 * RunPendingEffects, so the tests run that before they look.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>

#include "base/Settings.h"
#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "engine/Publication.h"
#include "links/LinkFailure.h"
#include "links/NetLink.h"
#include "support/FakeSerialDevice.h"
#include "ui/CaptionPanel.h"
#include "ui/ClickLabel.h"
#include "ui/ColorBox.h"
#include "ui/Layout.h"
#include "ui/PersonInput.h"
#include "ui/WindowFixture.h"

namespace scale::testing {
namespace {

// dup returns the lowest free number and close frees it again. The answer holds only until
// something else in the process opens or closes a descriptor.
int LowestFreeDescriptor() {
  const int probe = dup(0);
  close(probe);
  return probe;
}

// gtest builds the fixture anew for each test, so each one starts with a device of its own.
class MainWindowTest : public WindowFixture {
 protected:
  CaptionPanel* PanelScale() const { return Find<CaptionPanel>("Panel_Scale"); }
  QLabel* Label(const char* name) const { return Find<QLabel>(name); }
  FakeSerialDevice device;
};

TEST_F(MainWindowTest, IsBuiltAsDesignedBeforeItsFirstShowing) {
  // Built by hand, without a showing, so that the design values are seen before the first showing
  // changes them. The pop-up comes first because the window is constructed with a reference to it.
  popup = std::make_unique<PopupWindow>();
  window = std::make_unique<MainWindow>(*popup);
  EXPECT_EQ(window->objectName(), "SlaceDlg");
  EXPECT_EQ(window->windowTitle(), "    Весы    << TORVEL >>");
  struct Control {
    const char* name;
    QRect place;
    const char* parent;
  };
  // Places are relative to the parent, which is why SpeedButton1 and SpeedButton2 share the same
  // rectangle: each sits in a button panel of its own.
  const Control controls[] = {
      {"Button_Connect", {31, 5, 113, 29}, "SlaceDlg"},
      {"Label_Ver", {757, 9, 84, 17}, "SlaceDlg"},
      {"SpeedButton_PRT", {290, 5, 409, 29}, "SlaceDlg"},
      {"COMPortName", {152, 7, 121, 26}, "SlaceDlg"},
      {"Panel_COM", {150, 4, 128, 30}, "SlaceDlg"},
      {"Panel_Scale", {33, 39, 864, 346}, "SlaceDlg"},
      {"Label_StartHelp", {72, 80, 734, 201}, "Panel_Scale"},
      {"ColorBox_Label", {93, 16, 145, 22}, "Panel_Scale"},
      {"CBox_Emul_Keyboard", {26, 255, 271, 26}, "Panel_Scale"},
      {"Check_EDisplay", {234, 176, 16, 17}, "Panel_Scale"},
      {"Panel_Button_1", {33, 422, 119, 119}, "SlaceDlg"},
      {"SpeedButton1", {4, 4, 111, 111}, "Panel_Button_1"},
      {"SpeedButton2", {4, 4, 111, 111}, "Panel_Button_2"},
      {"GroupBox_Name", {397, 417, 444, 124}, "SlaceDlg"},
      {"ListBox_IP_Addr", {33, 420, 256, 125}, "SlaceDlg"},
      {"SpeedButton_IP_Addr", {34, 393, 152, 22}, "SlaceDlg"},
      {"Label_UDP_Port", {197, 397, 38, 17}, "SlaceDlg"},
      {"Edit_UDP_Port", {236, 394, 53, 25}, "SlaceDlg"},
      {"Edit_FocusOut", {7, 8, 17, 25}, "SlaceDlg"},
  };
  for (const Control& control : controls) {
    SCOPED_TRACE(control.name);
    const QWidget* widget = Find(control.name);
    // Ends the test on a missing control, since the next lines dereference the pointer.
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(), control.place);
    EXPECT_EQ(widget->parentWidget()->objectName(), control.parent);
  }
  // The designed caption; the first showing blanks it, as the next test expects.
  EXPECT_EQ(PanelScale()->caption(), "0,000 kg");
  EXPECT_EQ(PanelScale()->backgroundColor(), QColor(0, 0, 255));
  EXPECT_EQ(PanelScale()->textColor(), QColor(255, 255, 0));
  EXPECT_EQ(Find<QToolButton>("SpeedButton1")->toolTip(), "Коррекция нуля");
  EXPECT_EQ(Find<QToolButton>("SpeedButton2")->toolTip(), "Выборка тары");
  EXPECT_EQ(Find<CaptionPanel>("Panel_COM")->toolTip(), "Выберете COM порт");
  EXPECT_EQ(Find<QLineEdit>("Edit_UDP_Port")->text(), "5001");
  // Locked until its label is clicked, which the port edit test goes through.
  EXPECT_FALSE(Find<QLineEdit>("Edit_UDP_Port")->isEnabled());
  const auto* modes = Find<QComboBox>("CBox_Emul_Keyboard");
  ASSERT_EQ(modes->count(), 6);
  EXPECT_EQ(modes->itemText(0), "Не передавать");
  EXPECT_EQ(modes->itemText(3), "значение <Enter>");
  // Every field without a setting is zero before the first showing.
  EXPECT_FALSE(SlaceDlg().Connected);
  EXPECT_FALSE(SlaceDlg().UseSavedProtocol);
  EXPECT_FALSE(SlaceDlg().ExchangeThread);
}

TEST_F(MainWindowTest, FirstShowingListsThePortsAndBlanksThePanel) {
  // Two serial ports answer, and the Ethernet entry follows them, so the list has three items. The
  // saved port 3 is the second, index 1.
  device.AcceptOnly({1, 3});
  WriteSetting("Base", "COM_Port", 3);
  WriteSetting("Base", "Emul_Key", 4);
  Open();
  const auto* ports = Find<QComboBox>("COMPortName");
  ASSERT_EQ(ports->count(), 3);
  EXPECT_EQ(ports->itemText(1), "      COM  3      ");
  EXPECT_EQ(ports->itemData(2).toInt(), EthernetPortNo);
  EXPECT_EQ(ports->currentIndex(), 1);
  EXPECT_TRUE(ports->isEnabled());
  // The list stays hidden behind Panel_COM, which shows the chosen port until it is clicked.
  EXPECT_FALSE(ports->isVisible());
  EXPECT_EQ(Find<CaptionPanel>("Panel_COM")->caption(), "COM  3");
  EXPECT_EQ(PanelScale()->caption(), "");
  EXPECT_EQ(Label("Label_Zero")->text(), "");
  EXPECT_FALSE(Find("Panel_Button_1")->isVisible());
  EXPECT_FALSE(Find("SpeedButton_IP_Addr")->isVisible());
  EXPECT_TRUE(Label("Label_StartHelp")->isVisible());
  EXPECT_TRUE(Label("Label_StartHelp")->text().startsWith(" === Поддерживаемые протоколы весов COM"));
  EXPECT_EQ(Find<QComboBox>("CBox_Emul_Keyboard")->currentIndex(), 4);
  // Still false in the window that was only built; the first showing has set it.
  EXPECT_TRUE(SlaceDlg().UseSavedProtocol);
}

TEST_F(MainWindowTest, WithNothingFoundThePortListReadsUnavailable) {
#ifdef __SANITIZE_ADDRESS__
  // As in the station's test of the same case: UBSan's type check opens a
  // pipe for a type it has not seen yet, and reports a sound object as
  // broken when no descriptor is left.
  GTEST_SKIP() << "UBSan's type check needs the descriptors this test takes away";
#endif
  // No serial port answers, and the limit set below takes the UDP socket away as well, so not even
  // the Ethernet entry is left.
  device.AcceptOnly({});
  WriteSetting("Base", "Emul_Key", 9);
  // Built but not shown yet: the showing that looks for ports has to run under the lowered limit.
  Create();
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit saved = limit;
  // No descriptor left for the UDP socket: none below the lowest free one.
  limit.rlim_cur = static_cast<rlim_t>(LowestFreeDescriptor());
  // The limit is one above the highest number allowed. If 12 is the lowest free descriptor, a
  // limit of 12 leaves 0 to 11, which are all in use. Only the soft limit is lowered, so it can be
  // raised again without privileges.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  window->show();
  // Restored straight after the showing, because the limit holds for the whole process and would
  // make any later open fail.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  window->RunPendingEffects();
  const auto* ports = Find<QComboBox>("COMPortName");
  EXPECT_FALSE(ports->isEnabled());
  EXPECT_EQ(ports->currentIndex(), -1);
  EXPECT_EQ(ports->placeholderText(), "   Недоступно");
  EXPECT_EQ(Find<CaptionPanel>("Panel_COM")->caption(), "Недоступно");
  EXPECT_EQ(Find<QComboBox>("CBox_Emul_Keyboard")->currentIndex(), -1) << "mode 9 has no item";
  // With no port to take, the tick that otherwise connects must leave the window unconnected.
  window->Timer_StartComTimer();
  EXPECT_FALSE(SlaceDlg().Connected);
}

TEST_F(MainWindowTest, ShowStatusSetsTheIndicators) {
  Open();
  struct Case {
    uint8_t status;
    const char* zero;
    bool zeroVisible;
    const char* net;
    bool netVisible;
    bool focusOutEmptied;
  };
  // In these rows 0x80 goes with a visible Label_Zero and an untouched Edit_FocusOut, and 0x40
  // beside it turns STAB into >0<. 0x20 goes with a visible Label_Net, and 0x01 beside it keeps
  // the tare text, where the other rows go back to NET.
  const Case cases[] = {
      {0xC0, ">0<", true, "NET", false, false},
      {0x80, "STAB", true, "NET", false, false},
      {0x21, "STAB", false, "Tare   0,500 kg", true, true},
      {0x20, "STAB", false, "NET", true, true},
      {0x00, "STAB", false, "NET", false, true},
  };
  auto* focusOut = Find<QLineEdit>("Edit_FocusOut");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Both texts are set again for each row, since the rows share one window and the row before
    // may have emptied or replaced them.
    focusOut->setText("7");
    window->SetCaption(Control::Label_Net, "Tare   0,500 kg");
    window->ShowStatus(c.status);
    window->RunPendingEffects();
    EXPECT_EQ(Label("Label_Zero")->text(), c.zero);
    EXPECT_EQ(Label("Label_Zero")->isVisible(), c.zeroVisible);
    EXPECT_EQ(Label("Label_Net")->text(), c.net);
    EXPECT_EQ(Label("Label_Net")->isVisible(), c.netVisible);
    EXPECT_EQ(focusOut->text().isEmpty(), c.focusOutEmptied);
  }
}

TEST_F(MainWindowTest, ResizingLaysTheWindowOutFromItsOuterSize) {
  Open();
  // The same size as in the layout tests, so the numbers they expect from the calculation must
  // turn up here in the real widgets.
  ResizeOuter(1280, 1024);
  EXPECT_EQ(PanelScale()->size(), QSize(1205, 774));
  EXPECT_EQ(PanelScale()->font().pixelSize(), 181) << "109 points at 120 pixels per inch";
  EXPECT_EQ(Label("Label_Zero")->font().pixelSize(), 60);
  EXPECT_EQ(Label("Label_StartHelp")->font().pixelSize(), 21);
  EXPECT_EQ(Label("Label_Zero")->y(), 29);
  EXPECT_EQ(Label("Label_Net")->y(), 654);
  EXPECT_EQ(Label("Label_StartHelp")->size(), QSize(1005, 574));
  EXPECT_EQ(Label("Label_Ver")->x(), 1080);
  EXPECT_EQ(Find("Panel_Button_2")->y(), 849);
  EXPECT_EQ(Find("GroupBox_Name")->pos(), QPoint(680, 846));
  EXPECT_EQ(Find("Edit_FocusOut")->x(), 1290);
  // One pixel below the narrower limit, where the version and the maker's box are both hidden.
  ResizeOuter(899, 1024);
  EXPECT_FALSE(Find("Label_Ver")->isVisibleTo(window.get()));
  EXPECT_FALSE(Find("GroupBox_Name")->isVisibleTo(window.get()));
}

TEST_F(MainWindowTest, FirstTickConnectsAndStartTrayTakesTheWindowToTheNotificationArea) {
  WriteSetting("Base", "COM_Port", 7);
  WriteSetting("Base", "Start_Tray", 1);
  // The argument gives the test a notification area; the next test opens the window without one.
  Open(true);
  // The tick is called by hand, so the test does not wait for a real timer.
  window->Timer_StartComTimer();
  EXPECT_TRUE(SlaceDlg().Connected);
  EXPECT_EQ(Find<QToolButton>("Button_Connect")->text(), "Отключить");
  // Asked relative to the window, because the window itself is hidden by now and isVisible would
  // be false for every control in it.
  EXPECT_TRUE(Find("SpeedButton_PRT")->isVisibleTo(window.get()));
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(window->TrayIconVisible());
  EXPECT_TRUE(SlaceDlg().TrayIconVisible);

  // The click on the icon that brings it back is played under a window
  // manager with a notification area (tests/e2e_desktop); a later showing
  // of the window probes nothing again.
  const size_t opens = device.Opens().size();
  window->show();
  EXPECT_EQ(device.Opens().size(), opens) << "no second probing";
}

TEST_F(MainWindowTest, WithoutANotificationAreaTheMinimisedWindowStaysOnTheTaskBar) {
  WriteSetting("Base", "COM_Port", 7);
  WriteSetting("Base", "Start_Tray", 1);
  Open(false);
  window->Timer_StartComTimer();
  EXPECT_TRUE(window->isVisible());
  // Minimised and not hidden: without an icon there would be nothing to click to bring a hidden
  // window back.
  EXPECT_TRUE(window->windowState() & Qt::WindowMinimized);
  EXPECT_FALSE(window->TrayIconVisible());
  EXPECT_TRUE(SlaceDlg().TrayIconVisible) << "the pop-up shows weights meanwhile";
  // This replaces the whole state, so the minimised flag is dropped and the window counts as back.
  window->setWindowState(Qt::WindowMaximized);
  EXPECT_FALSE(SlaceDlg().TrayIconVisible);
}

TEST_F(MainWindowTest, ChoosingThePortBeforeTheFirstTickCancelsTheAutomaticConnection) {
  device.AcceptOnly({3, 12});
  // With this port saved and nothing chosen, the first tick would connect; the choice below has to
  // prevent that.
  WriteSetting("Base", "COM_Port", 3);
  Open();
  // A click on the caption swaps it for the list, and choosing an item swaps them back.
  Click(Find("Panel_COM"));
  auto* ports = Find<QComboBox>("COMPortName");
  EXPECT_TRUE(ports->isVisible());
  EXPECT_FALSE(Find("Panel_COM")->isVisible());
  // Index 1 is COM 12, the second of the two ports that answer.
  Choose(ports, 1);
  EXPECT_EQ(SlaceDlg().PortNo, 12);
  EXPECT_EQ(ReadSetting("Base", "COM_Port", 0), 12);
  EXPECT_EQ(Find<CaptionPanel>("Panel_COM")->caption(), "COM  12");
  EXPECT_FALSE(ports->isVisible());
  window->Timer_StartComTimer();
  EXPECT_FALSE(SlaceDlg().Connected);
}

TEST_F(MainWindowTest, RefusedPortShowsOneMessageWithItsCauseAndStaysOff) {
  WriteSetting("Base", "COM_Port", 7);
  // Opening fails with "permission denied". The message text stays general, while the detail must
  // name dialout, the group that owns serial ports on Debian.
  device.RefuseOpens(true, {"/dev/ttyUSB1", "open", EACCES});
  Open();
  // In place before the click, so that it receives the message the click raises.
  MessageCatcher catcher;
  Click(Find("Button_Connect"));
  // Exactly one message; the test ends here otherwise, since the lines below read the first one.
  ASSERT_EQ(catcher.messages.size(), 1u);
  EXPECT_EQ(catcher.messages[0].caption, "Нет соединения");
  EXPECT_EQ(catcher.messages[0].text, "Порт не существует или занят другим приложением");
  EXPECT_NE(catcher.messages[0].detail.find("dialout"), std::string::npos)
      << catcher.messages[0].detail;
  // After the refusal the window is back in its unconnected look, with the port caption and the
  // help text shown.
  EXPECT_EQ(Find<QToolButton>("Button_Connect")->text(), "Подключить");
  EXPECT_TRUE(Find("Panel_COM")->isVisible());
  EXPECT_TRUE(Find("Label_StartHelp")->isVisible());
  EXPECT_FALSE(Find("SpeedButton_PRT")->isVisible());
}

TEST_F(MainWindowTest, SettingsPanelSwitchesTheExchangeOffAndEachChoiceTakesEffectAndClosesIt) {
  WriteSetting("Base", "COM_Port", 7);
  WriteSetting("Base", "EDisplay_On", 1);
  Open();
  Click(Find("Button_Connect"));
  ASSERT_TRUE(SlaceDlg().Connected);

  const QPoint clear(PanelScale()->width() - 30, PanelScale()->height() - 30);  // no control there
  // Each choice below closes the panel, so every step opens it again and first asserts that it
  // really opened.
  const auto open = [&] {
    DoubleClick(PanelScale(), clear);
    return Find("ColorBox_Label")->isVisible();
  };
  ASSERT_TRUE(open());
  // Opening the panel is enough to end the exchange; nothing has been chosen yet.
  EXPECT_FALSE(SlaceDlg().Connected);
  EXPECT_EQ(Find<QToolButton>("Button_Connect")->text(), "Подключить");
  EXPECT_FALSE(Find("Label_StartHelp")->isVisible());
  EXPECT_EQ(Find<ColorBox>("ColorBox_Label")->currentColor(), QColor(0, 0, 255));
  EXPECT_EQ(Find<ColorBox>("ColorBox_Font")->currentColor(), QColor(255, 255, 0));
  EXPECT_TRUE(Find<QCheckBox>("Check_EDisplay")->isChecked());
  for (const char* name : {"Label_Color_1", "Label_FontSize", "CBox_FontSize", "Button_FullScreen",
                           "Label_EDisplay", "CBox_Emul_Keyboard"})
    EXPECT_TRUE(Find(name)->isVisible()) << name;

  Choose(Find<QComboBox>("CBox_Emul_Keyboard"), 3);
  EXPECT_EQ(SlaceDlg().EmulKey, 3);
  // The default of -1 is no valid mode, so a setting that was not written cannot pass for a stored
  // one.
  EXPECT_EQ(ReadSetting("Base", "Emul_Key", -1), 3);
  EXPECT_FALSE(Find("ColorBox_Label")->isVisible());

  ASSERT_TRUE(open());
  Click(Find("Check_EDisplay"));
  // The box was ticked by the setting of 1, so one click clears it and stores 0.
  EXPECT_EQ(ReadSetting("Base", "EDisplay_On", -1), 0);
  EXPECT_FALSE(Find("ColorBox_Label")->isVisible());

  ASSERT_TRUE(open());
  auto* background = Find<ColorBox>("ColorBox_Label");
  // Found by its name, so the test does not depend on the order of the colours.
  Choose(background, background->findText("Красный"));
  EXPECT_EQ(PanelScale()->backgroundColor(), QColor(255, 0, 0));
  EXPECT_EQ(Label("Label_Color_1")->palette().color(QPalette::Window), QColor(0, 0, 255))
      << "the panel's own labels keep their blue";

  ASSERT_TRUE(open());
  auto* text = Find<ColorBox>("ColorBox_Font");
  Choose(text, text->findText("Салатовый"));
  EXPECT_EQ(PanelScale()->textColor(), QColor(0, 255, 0));
  EXPECT_EQ(Label("Label_Zero")->palette().color(QPalette::WindowText), QColor(0, 255, 0));
  EXPECT_EQ(Label("Label_EDisplay")->palette().color(QPalette::WindowText), QColor(0, 255, 0));
  // The new text colour reaches the labels, but this button keeps its yellow.
  EXPECT_EQ(Find("Button_FullScreen")->palette().color(QPalette::ButtonText), QColor(255, 255, 0));

  // Measured before the change, since the size depends on how large the window happens to be.
  const int normal = PanelScale()->font().pixelSize();
  ASSERT_TRUE(open());
  Choose(Find<QComboBox>("CBox_FontSize"), FontSmall);
  EXPECT_LT(PanelScale()->font().pixelSize(), normal);

  ASSERT_TRUE(open());
  Click(PanelScale(), clear);
  EXPECT_FALSE(Find("ColorBox_Label")->isVisible()) << "a click closes it";
}

// The release that ends a double click is no click: the panel opened by the
// double click stays open, and a click afterwards closes it.
TEST_F(MainWindowTest, DoubleClickOpensTheSettingsPanelAndAClickClosesIt) {
  Open();
  const QPoint clear(PanelScale()->width() - 30, PanelScale()->height() - 30);  // no control there
  const auto panelOpen = [this] { return Find("ColorBox_Label")->isVisible(); };
  DoubleClick(Find("Label_StartHelp"));
  // Gives a late reaction to the second release time to arrive; without the pause, a panel that
  // closes a moment later would still pass as open.
  Linger(50);
  EXPECT_TRUE(panelOpen()) << "double click on the help text";
  Click(PanelScale(), clear);
  EXPECT_FALSE(panelOpen());
  // The same round again from the weight panel itself, as the first one began on the help text
  // that lies over it.
  DoubleClick(PanelScale(), clear);
  Linger(50);
  EXPECT_TRUE(panelOpen()) << "double click on the weight panel";
  Click(PanelScale(), clear);
  EXPECT_FALSE(panelOpen());
}

TEST_F(MainWindowTest, FullScreenEnlargesThePanelAndHidesTheButtonsAndTheNetworkControls) {
  // Without serial ports the choice falls on the Ethernet entry, asserted below, so that the
  // network controls have their place in the window.
  device.AcceptOnly({});
  Open();
  ASSERT_EQ(SlaceDlg().PortNo, EthernetPortNo);
  ResizeOuter(1280, 1024);
  window->ShowNetControls(true);
  window->ShowScaleButtons(true);
  window->RunPendingEffects();
  // Must hold first, or the list being hidden in full screen would prove nothing.
  ASSERT_TRUE(Find("ListBox_IP_Addr")->isVisible());
  auto* button = Find<QPushButton>("Button_FullScreen");
  Click(button);
  EXPECT_EQ(button->text(), "Свернуть");
  // The height the layout test expects for full screen, 150 more than the 774 it returns to.
  EXPECT_EQ(PanelScale()->height(), 924);
  EXPECT_FALSE(Find("ListBox_IP_Addr")->isVisible());
  EXPECT_FALSE(Find("Panel_Button_1")->isVisible());
  // Asks for the buttons during full screen, as could happen at any time; the request must not
  // bring them up.
  window->ShowScaleButtons(true);
  window->RunPendingEffects();
  EXPECT_FALSE(Find("Panel_Button_1")->isVisible()) << "never in full screen";
  Click(button);
  EXPECT_EQ(button->text(), "Развернуть");
  EXPECT_EQ(PanelScale()->height(), 774);
  // The network list returns by itself, while the scale buttons stay away until ShowScaleButtons
  // is called again.
  EXPECT_TRUE(Find("ListBox_IP_Addr")->isVisible());
  EXPECT_FALSE(Find("Panel_Button_1")->isVisible()) << "back with the next answer";
}

TEST_F(MainWindowTest, PortEditTakesDigitsOnlyAndCommitsOnTheSecondLabelClick) {
  Open();
  auto* edit = Find<QLineEdit>("Edit_UDP_Port");
  auto* label = Find<ClickLabel>("Label_UDP_Port");
  EXPECT_EQ(edit->text().toInt(), NetPort.load());
  // The first click on the label unlocks the field, the second locks it again and takes over the
  // number.
  Click(label);
  EXPECT_TRUE(edit->isEnabled());
  // The letter is dropped and the digits around it join: 50 and 02 make 5002.
  Type(edit, "50a02");
  EXPECT_EQ(edit->text(), "5002") << "letters are refused";
  Click(label);
  EXPECT_FALSE(edit->isEnabled());
  // One click has to change three things together: the port in use, the stored setting and the
  // open socket.
  EXPECT_EQ(NetPort, 5002);
  EXPECT_EQ(ReadSetting("Base", "IP_Port", 0), 5002);
  EXPECT_TRUE(NetIsOpen()) << "reopened on the new port";
}

TEST_F(MainWindowTest, ZeroAndTareButtonsLeaveTheirCommandForTheNextPoll) {
  Open();
  // This test neither connects nor ticks the timer, so no poll takes the command before it is
  // read. The field holds one command, and the second click replaces the first.
  Click(Find("SpeedButton1"));
  EXPECT_EQ(SlaceDlg().Command, 14);
  Click(Find("SpeedButton2"));
  EXPECT_EQ(SlaceDlg().Command, 13);
}

}  // namespace
}  // namespace scale::testing
