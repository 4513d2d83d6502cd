#include "engine/Connection.h"

#include "base/Settings.h"
#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "engine/Publication.h"
#include "engine/network/Discovery.h"
#include "links/NetLink.h"
#include "links/SerialLink.h"

namespace scale {
namespace {

const char* const NoConnectionCaption = "Нет соединения";

// The link is open: the exchange runs from here, on a new thread.
void StartExchange(MainWindowFields& window) {
  window.Connected = true;
  TimersReset();
  ReplaceExchangeThread();
}

void SwitchOn(MainWindowFields& window) {
  if (window.PortNo == EthernetPortNo) {
    if (!NetOpen()) {
      ShowMessage(NoConnectionCaption, "Порт Ethernet не доступен");
      return;
    }
    StartExchange(window);
    // The new thread has already made its timers and set FirstPass, so the
    // request is sent here rather than through RestartExchange, which would
    // replace the thread just started.
    BroadcastDiscovery();
    return;
  }
  if (!ComOpen(window.PortNo, 4800, ParityEven, 8, 1)) {
    ShowMessage(NoConnectionCaption, "Порт не существует или занят другим приложением");
    return;
  }
  StartExchange(window);
  SpeedButton_PRTClick();
}

void SwitchOff(MainWindowFields& window) {
  if (!window.Connected) return;
  window.Connected = false;
  if (window.ExchangeThread) window.ExchangeThread->Terminate();
  if (window.PortNo == EthernetPortNo) {
    TcpClose();
    NetClose();
    ClearScaleList();
  } else {
    ComDtr(true);
    ComClose();
  }
  TimersClear();
}

}  // namespace

void SetConnection(bool on) {
  MainWindowFields& window = SlaceDlg();
  if (on) {
    if (window.Connected) return;
    SwitchOn(window);
  } else {
    SwitchOff(window);
  }
  window.UseSavedProtocol = false;
}

void SpeedButton_PRTClick() {
  if (SlaceDlg().PortNo == EthernetPortNo) return;
  TriggerProtocolChange();
  NextProtocol();
}

void Timer_StartComTick(bool portFound, void (*connect)()) {
  MainWindowFields& window = SlaceDlg();
  if (window.UseSavedProtocol) {
    if (portFound) {
      connect();
      if (Protocol == 2) HoldProtocol = true;
    }
  } else if (window.PortNo != EthernetPortNo) {
    NextProtocol();
  } else if (window.IpAddr != 0) {
    SpeedButton_IP_AddrClick();
  }
  window.UseSavedProtocol = false;
}

void ReadStartupSettings() {
  MainWindowFields& window = SlaceDlg();
  window.LabelOff = ReadSetting("Base", "Label_Off", 0) != 0;
  window.PortNo = static_cast<uint8_t>(ReadSetting("Base", "COM_Port", 1));
  window.IpAddr = ReadSetting("Base", "IP_Addr", 0);
  NetPort = ReadSetting("Base", "IP_Port", 5001);
  window.EmulKey = ReadSetting("Base", "Emul_Key", 0);
  window.EDisplayOn = ReadSetting("Base", "EDisplay_On", 0);
  window.EDisplayTop = ReadSetting("Base", "EDisplay_Top", 0);
  window.EDisplayLeft = ReadSetting("Base", "EDisplay_Left", 0);
}

PortList ProbePorts() {
  MainWindowFields& window = SlaceDlg();
  PortList list;
  for (int port = 1; port <= 128; ++port) {
    const auto number = static_cast<uint8_t>(port);
    if (!ComOpen(number, 4800, ParityNone, 8, 1)) continue;
    list.Entries.push_back({"      COM  " + std::to_string(port) + "      ", number});
    if (number == window.PortNo) list.Chosen = static_cast<int>(list.Entries.size()) - 1;
    ComClose();
  }
  if (NetOpen()) {
    if (list.Entries.empty()) window.PortNo = EthernetPortNo;
    list.Entries.push_back({"      Ethernet      ", EthernetPortNo});
    if (window.PortNo == EthernetPortNo) list.Chosen = static_cast<int>(list.Entries.size()) - 1;
    NetClose();
  }
  // A saved port that is gone: the first port found is taken instead.
  if (list.Chosen < 0 && !list.Entries.empty()) list.Chosen = 0;
  return list;
}

std::string ChoosePort(const PortList& list, int index) {
  if (index < 0 || index >= static_cast<int>(list.Entries.size())) return "";
  MainWindowFields& window = SlaceDlg();
  window.PortNo = list.Entries[static_cast<size_t>(index)].Number;
  WriteSetting("Base", "COM_Port", window.PortNo);
  if (window.PortNo == EthernetPortNo) return "Ethernet";
  return "COM  " + std::to_string(window.PortNo);
}

}  // namespace scale
