/*
 * Opens and closes the link to the scale, runs the exchange on it, and settles at startup which
 * port that is. SetConnection is the switch: the link is opened first, and only then does a thread
 * start on it. A COM port takes a further step, a protocol change that opens it again with the
 * protocol's own line settings. PortNo ties the parts together: ReadStartupSettings loads it,
 * ProbePorts compares what opens with it, and ChoosePort stores the entry picked.
 */
#include "engine/Connection.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "base/SettingKeys.h"
#include "base/Settings.h"
#include "base/Trace.h"
#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "engine/Publication.h"
#include "engine/network/Discovery.h"
#include "engine/network/ScaleListPanel.h"
#include "links/LinkFailure.h"
#include "links/NetLink.h"
#include "links/SerialLink.h"

namespace scale {
namespace {

const char* const NoConnectionCaption = "Нет соединения";

// The link is open: the exchange runs from here, on a new thread.
void StartExchange(MainWindowFields& window) {
  // Must be set before the thread starts: a pass that finds Connected clear closes the links and
  // ends the thread.
  window.Connected = true;
  TimersReset();
  ReplaceExchangeThread();
}

// The port as the trace names it: "COM7 (/dev/ttyUSB1)", "Ethernet".
std::string TracedPort(uint8_t port) {
  if (port == EthernetPortNo) return "Ethernet";
  return "COM" + std::to_string(port) + " (" + ComDeviceName(port) + ")";
}

void SwitchOn(MainWindowFields& window) {
  LinkFailure failure;
  const std::string traced = TracedPort(window.PortNo);
  if (window.PortNo == EthernetPortNo) {
    if (!NetOpen(&failure)) {
      TraceNote("no connection to " + traced + ": " + DescribeLinkFailure(failure));
      ShowMessage(NoConnectionCaption, "Порт Ethernet не доступен", DescribeLinkFailure(failure));
      return;
    }
    TraceNote("connected to " + traced + ", UDP port " + std::to_string(NetPort & 0xFFFF) +
              (NetPortBound ? "" : " taken, another one of the system's choice"));
    StartExchange(window);
    AwaitChosenScale();
    // The new thread has already made its timers and set FirstPass, so the
    // request is sent here rather than through RestartExchange, which would
    // replace the thread just started.
    BroadcastDiscovery();
    return;
  }
  // These line settings only prove that the port can be had; NextProtocol closes it and opens it
  // again with those of the protocol.
  if (!ComOpen(window.PortNo, 4800, ParityEven, 8, 1, &failure)) {
    TraceNote("no connection to " + traced + ": " + DescribeLinkFailure(failure));
    ShowMessage(NoConnectionCaption, "Порт не существует или занят другим приложением",
                DescribeLinkFailure(failure));
    return;
  }
  TraceNote("connected to " + traced);
  StartExchange(window);
  // The new thread has made its timers by now, so the change can be triggered at once. It has to
  // happen before SetConnection clears UseSavedProtocol, which NextProtocol reads to pick the
  // protocol.
  SpeedButton_PRTClick();
}

void SwitchOff(MainWindowFields& window) {
  if (!window.Connected) return;
  TraceNote("disconnected from " + TracedPort(window.PortNo));
  // Cleared before Terminate, because a thread leaving its loop closes the TCP stream only if it
  // finds Connected clear. Terminate merely raises a flag; the thread is not waited for here.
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

// Trace_File, a path relative to the settings' folder, starts the trace
// unless one runs already (from the command line, which wins).
void StartTraceFromSettings() {
  const std::string file = ReadTextSetting(setting::TraceFile);
  if (file.empty() || !TracePath().empty()) return;
  // An absolute Trace_File replaces the folder in this join and is used as it stands.
  const std::filesystem::path path =
      std::filesystem::path(SettingsFileName()).parent_path() / file;
  std::string whyNot;
  if (!StartTrace(path.string(), &whyNot))
    std::fprintf(stderr, "scale-display: no trace (Trace_File): %s\n", whyNot.c_str());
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
  // The saved protocol serves one switch only, even a failed one; later changes follow the cycle.
  window.UseSavedProtocol = false;
}

void SpeedButton_PRTClick() {
  if (SlaceDlg().PortNo == EthernetPortNo) return;
  TriggerProtocolChange();
  NextProtocol();
}

void ReadStartupSettings() {
  MainWindowFields& window = SlaceDlg();
  window.LabelOff = ReadSetting(setting::LabelOff) != 0;
  window.PortNo = static_cast<uint8_t>(ReadSetting(setting::ComPort));
  // The scale of the earlier run is chosen again once it answers.
  SelectedAddress = static_cast<uint32_t>(ReadSetting(setting::IpAddr));
  NetPort = ReadSetting(setting::IpPort);
  window.EmulKey = ReadSetting(setting::EmulKey);
  // A stored -5 becomes 0, and a value above MaxKeyPauseMs comes down to it.
  window.KeyPause = std::clamp(ReadSetting(setting::KeyPause), 0, MaxKeyPauseMs);
  window.EDisplayOn = ReadSetting(setting::EDisplayOn);
  window.EDisplayTop = ReadSetting(setting::EDisplayTop);
  window.EDisplayLeft = ReadSetting(setting::EDisplayLeft);
  StartTraceFromSettings();
}

PortList ProbePorts() {
  MainWindowFields& window = SlaceDlg();
  const bool portSaved = SettingStored(setting::ComPort);
  PortList list;
  for (int port = 1; port <= 128; ++port) {
    const auto number = static_cast<uint8_t>(port);
    // A port that is missing or busy fails to open and is left out of the list.
    if (!ComOpen(number, 4800, ParityNone, 8, 1)) continue;
    list.Entries.push_back({"      COM  " + std::to_string(port) + "      ", number});
    // The index is that of the entry just added: if COM 3 and COM 7 open and PortNo is 7, Chosen
    // becomes 1.
    if (number == window.PortNo) list.Chosen = static_cast<int>(list.Entries.size()) - 1;
    ComClose();
  }
  if (NetOpen()) {
    // Done before the comparison below, so that Ethernet standing in as the only link is also
    // marked as chosen.
    if (list.Entries.empty() && !portSaved) window.PortNo = EthernetPortNo;
    list.Entries.push_back({"      Ethernet      ", EthernetPortNo});
    if (window.PortNo == EthernetPortNo) list.Chosen = static_cast<int>(list.Entries.size()) - 1;
    NetClose();
  }
  // This marks the entry only; PortNo takes its number when the entry goes through ChoosePort.
  if (list.Chosen < 0 && !list.Entries.empty() && !portSaved) list.Chosen = 0;
  return list;
}

std::string ChoosePort(const PortList& list, int index) {
  // With no entry chosen (-1) or an index past the end, both PortNo and the stored setting stay as
  // they were.
  if (index < 0 || index >= static_cast<int>(list.Entries.size())) return "";
  MainWindowFields& window = SlaceDlg();
  window.PortNo = list.Entries[static_cast<size_t>(index)].Number;
  WriteSetting(setting::ComPort, window.PortNo);
  return PortText(window.PortNo);
}

std::string PortText(uint8_t port) {
  if (port == EthernetPortNo) return "Ethernet";
  return "COM  " + std::to_string(port);
}

}  // namespace scale
