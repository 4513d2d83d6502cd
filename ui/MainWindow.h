#pragma once
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/PanelState.h"
#include "engine/Publication.h"
#include "station/Station.h"
#include "ui/WindowApplication.h"

class QComboBox;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;

namespace scale {

class CaptionPanel;
class ClickLabel;
class ColorBox;
class HelpLabel;
class PopupWindow;
class NotificationAreaWatch;

// The main window: the weight in big digits with its indicators, the
// connection and port controls, the settings panel over the weight panel,
// the network scale list and the notification-area icon. It drives the
// Station and is its front end: every effect the engine asks for, from any
// thread, is queued to this window's thread in order and never waited for.
class MainWindow : public QWidget, public FrontEnd {
  Q_OBJECT

 public:
  explicit MainWindow(PopupWindow& popup);
  ~MainWindow() override;

  Station& station() { return *station_; }
  // The start-up timer's tick (its event; tests call it instead of waiting).
  void Timer_StartComTimer();
  void SetTickPeriod(std::chrono::milliseconds period) { Timer_StartCom.setInterval(period); }
  // Starts the keyboard emulation once it is on (without one, nothing starts).
  void SetKeyboardStarter(StartKeyboard starter) { startKeyboard_ = std::move(starter); }
  // Carries out the effects queued so far, in order, as a handler does right
  // after it called the station.
  void RunPendingEffects();
  // Runs `step` on the window's thread right after the effects handed over
  // before it were carried out (a measurement of how long they take).
  void AfterEffects(std::function<void()> step) { Post(std::move(step)); }
  // The notification area as this desktop offers it (tests choose; the
  // window then stops looking for one).
  void SetTrayAvailable(bool available);
  bool InNotificationArea() const { return inNotificationArea_; }
  bool TrayIconVisible() const { return trayIcon_ && trayIcon_->isVisible(); }

  // FrontEnd: queued to this window's thread.
  void ShowReading(const Reading& reading) override;
  void SetCaption(Control control, const std::string& text) override;
  void ShowStatus(uint8_t status) override;
  void ShowScaleButtons(bool show) override;
  void ShowNetControls(bool show) override;
  void FitPanelFont() override;
  void ShowPopupWeight(const std::string& text, int32_t top, int32_t left) override;
  void SetScaleList(const std::vector<std::string>& items) override;
  void SelectScaleListItem(int32_t index) override;
  void MoveFocusOut() override;
  void ShowMessage(const std::string& caption, const std::string& text,
                   const std::string& detail) override;
  void ShowConnection(bool connected) override;
  // In the window's title, and as the hint of its notification-area icon.
  void ShowIntegrationStatus(const std::string& text) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void Post(std::function<void()> effect);
  // Before an effect runs an event loop of its own: the effects queued
  // behind it are carried out from there.
  void KeepDrainingMeanwhile();
  void BuildControls();
  void BuildSettingsPanel();
  void StyleSettingsLists();
  void BuildMakerBlock();
  void ConnectHandlers();

  // The window's own steps, on its thread.
  void FormShow();
  void InitMainWindow();
  void FormResize();
  void ApplyPanelFonts();
  void ApplyStatus(uint8_t status);
  void ApplyScaleButtons(bool show);
  void ApplyNetControls(bool show);
  void ApplyConnection(bool connected);
  void MinimizeToTray();
  void LookForNotificationArea();
  QSystemTrayIcon& TrayIcon();
  void TrayIconClick();
  void LeaveNotificationArea();

  // Handlers.
  void Button_ConnectClick();
  void COMPortNameChange();
  void Panel_COMClick();
  void SpeedButton_PRTClick();
  void SpeedButton1Click();
  void SpeedButton2Click();
  void Panel_ScaleClick();
  void Panel_ScaleDblClick();
  std::array<QWidget*, 13> SettingsControls() const;
  void StartKeyboardEmulation();
  void ShowSettingsPanel(bool show);
  void ColorBox_LabelSelect(const QColor& color);
  void ColorBox_FontSelect(const QColor& color);
  void CBox_FontSizeSelect();
  void CBox_Emul_KeyboardSelect(int index);
  void Check_EDisplayClick();
  void Button_FullScreenClick();
  void ListBox_IP_AddrClick();
  void SpeedButton_IP_AddrClick();
  void Label_UDP_PortClick();
  void Edit_UDP_PortExit();

  PopupWindow& popup_;
  StartKeyboard startKeyboard_;
  bool keyboardWarned_ = false;
  bool firstShowDone_ = false;
  bool settingsListsStyled_ = false;
  bool trayAvailable_;
  bool inNotificationArea_ = false;
  PanelState panel_;  // the captions as shown, for the status rules
  bool noSerialPortShown_ = false;  // Label_StartHelp says why Ethernet is in use

  QToolButton* Button_Connect;
  QLabel* Label_Ver;
  QToolButton* SpeedButton_PRT;
  QComboBox* COMPortName;
  CaptionPanel* Panel_COM;
  CaptionPanel* Panel_Scale;
  QLabel* Label_Zero;
  QLabel* Label_Net;
  HelpLabel* Label_StartHelp;
  QLabel* Label_Color_1;
  QLabel* Label_Color_2;
  QLabel* Label_FontSize;
  QLabel* Label_FullScreen;
  QLabel* Label_EDisplay;
  QLabel* Label_Emul_Keyboard;
  QLabel* Label_KeyWay;  // which way the keys go
  ColorBox* ColorBox_Label;
  ColorBox* ColorBox_Font;
  QComboBox* CBox_FontSize;
  QPushButton* Button_FullScreen;
  QComboBox* CBox_Emul_Keyboard;
  QCheckBox* Check_EDisplay;
  CaptionPanel* Panel_Button_1;
  QToolButton* SpeedButton1;
  CaptionPanel* Panel_Button_2;
  QToolButton* SpeedButton2;
  QGroupBox* GroupBox_Name;
  QLabel* Image1;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label4;
  QLabel* Label3;
  QListWidget* ListBox_IP_Addr;
  QToolButton* SpeedButton_IP_Addr;
  ClickLabel* Label_UDP_Port;
  QLineEdit* Edit_UDP_Port;
  QLineEdit* Edit_FocusOut;
  // The effects handed over, carried out on this window's thread.
  std::mutex effectsMutex_;
  std::deque<std::function<void()>> effects_;
  bool drainPosted_ = false;  // a drain is posted or under way; under effectsMutex_

  QTimer Timer_StartCom;
  // Made once a notification area is there (see NotificationArea.h); until
  // then the watch says when one may have come up.
  std::unique_ptr<QSystemTrayIcon> trayIcon_;
  std::unique_ptr<NotificationAreaWatch> trayWatch_;
  QString trayToolTip_;

  // Last: made after the controls it shows on, stopped before they go.
  std::unique_ptr<Station> station_;
};

}  // namespace scale
