#include "station/Station.h"

#include <filesystem>

#include "base/SettingKeys.h"
#include "base/Settings.h"
#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "engine/network/Discovery.h"
#include "engine/network/ScaleListPanel.h"
#include "engine/serial/SerialProtocols.h"
#include "links/NetLink.h"
#include "links/SerialLink.h"

namespace scale {

namespace {

// No weight, no indicator texts, no zero and tare buttons, no network controls.
void BlankPanel() {
  PublishReading(StateReading(ReadingState::Blank));
  SetCaption(Control::Label_Zero, "");
  SetCaption(Control::Label_Net, "");
  ShowScaleButtons(false);
  ShowNetControls(false);
}

}  // namespace

Station::Station(FrontEnd& frontEnd) : frontEnd_(frontEnd) {
  SetFrontEnd(&frontEnd_);
  SetWeighingOutput(&log_);
}

Station::~Station() {
  Stop();
  SetWeighingOutput(nullptr);
  SetFrontEnd(nullptr);
}

void Station::Start() {
  if (started_) return;
  started_ = true;
  MainWindowFields& window = SlaceDlg();
  window.FullScreen = false;
  // Both files are placed once, now: the executable may be replaced while
  // the program runs.
  log_.LogFileName();
  log_.Prepare();
  SetComOverrideFolder(std::filesystem::path(SettingsFileName()).parent_path().string());
  ReadStartupSettings();
  StartIntegrations();

  ports_ = ProbePorts();
  if (ports_.Chosen >= 0)
    portText_ = scale::ChoosePort(ports_, ports_.Chosen);
  else
    portText_ = PortFound() ? scale::PortText(window.PortNo) : "Недоступно";

  // The window is first seen with a blank weight panel.
  BlankPanel();
  window.UseSavedProtocol = true;
}

bool Station::Tick() {
  MainWindowFields& window = SlaceDlg();
  bool toNotificationArea = false;
  if (window.UseSavedProtocol) {
    if (PortFound()) {
      ToggleConnection();
      toNotificationArea = ReadSetting(setting::StartTray) != 0;
      // The saved protocol 2 is taken as confirmed.
      if (Protocol == 2) HoldProtocol = true;
    }
  } else if (window.PortNo != EthernetPortNo) {
    scale::NextProtocol();
  } else if (ChosenScaleAwaited()) {
    // The chosen scale has not answered yet (it may come up later).
    SpeedButton_IP_AddrClick();
  }
  window.UseSavedProtocol = false;
  return toNotificationArea;
}

void Station::ToggleConnection() {
  MainWindowFields& window = SlaceDlg();
  const bool switchingOn = !window.Connected;
  // The network controls come first: a scale may answer the discovery that
  // switching on sends at once, and its answer builds the scale list and
  // chooses the saved scale only when the list is on screen.
  if (switchingOn) ShowNetControls(true);
  SetConnection(switchingOn);
  const bool connected = window.Connected;
  ShowConnection(connected);
  if (!connected) BlankPanel();
  window.UseSavedProtocol = false;
}

bool Station::Connected() const { return SlaceDlg().Connected; }

bool Station::NetworkLinkChosen() const { return SlaceDlg().PortNo == EthernetPortNo; }

int32_t Station::ProtocolNumber() const { return Protocol; }

bool Station::SerialPortFound() const {
  for (const PortEntry& entry : ports_.Entries)
    if (entry.Number != EthernetPortNo) return true;
  return false;
}

const std::string& Station::ChoosePort(int index) {
  if (PortFound()) portText_ = scale::ChoosePort(ports_, index);
  return portText_;
}

void Station::CancelAutomaticConnection() { SlaceDlg().UseSavedProtocol = false; }

void Station::NextProtocol() { SpeedButton_PRTClick(); }

void Station::Zero() { SlaceDlg().Command = ZeroCommand; }

void Station::Tare() { SlaceDlg().Command = TareCommand; }

void Station::ChooseScale(int index) { ListBox_IP_AddrClick(index); }

void Station::SearchScales() { SpeedButton_IP_AddrClick(); }

void Station::CommitNetPort(const std::string& text) { Edit_UDP_PortExit(text); }

int32_t Station::NetPortNumber() const { return NetPort; }

void Station::SetPortEditCommit(std::function<void()> commit) {
  scale::SetPortEditCommit(std::move(commit));
}

void Station::SetEmulKey(int32_t mode) {
  SlaceDlg().EmulKey = mode;
  WriteSetting(setting::EmulKey, mode);
}

int32_t Station::EmulKey() const { return SlaceDlg().EmulKey; }

void Station::SetPopupWanted(bool wanted) {
  SlaceDlg().EDisplayOn = wanted ? 1 : 0;
  WriteSetting(setting::EDisplayOn, wanted ? 1 : 0);
}

bool Station::PopupWanted() const { return SlaceDlg().EDisplayOn != 0; }

void Station::SetFullScreen(bool on) {
  SlaceDlg().FullScreen = on;
  ShowScaleButtons(false);
  ShowNetControls(!on);
}

bool Station::FullScreen() const { return SlaceDlg().FullScreen; }

bool Station::LabelOff() const { return SlaceDlg().LabelOff; }

bool Station::NetControlsVisible(bool show) const { return scale::NetControlsVisible(show); }

void Station::SetInNotificationArea(bool inArea) { SlaceDlg().TrayIconVisible = inArea; }

void Station::StartIntegrations() {
  integrations_ = std::make_unique<Integrations>(frontEnd_, log_);
  if (!integrations_->Wanted()) {
    integrations_.reset();
    return;
  }
  // Every effect now passes the integrations on its way to the front end.
  SetFrontEnd(&integrations_->Front());
  integrations_->Start();
}

void Station::Stop() {
  if (stopped_) return;
  stopped_ = true;
  SetConnection(false);
  SlaceDlg().ExchangeThread.reset();
  // Whatever the ending thread still held.
  ComClose();
  TcpClose();
  NetClose();
  // Only now: the exchange thread is gone, which tells them of records.
  if (integrations_) {
    integrations_->Stop();
    SetFrontEnd(&frontEnd_);
  }
}

}  // namespace scale
