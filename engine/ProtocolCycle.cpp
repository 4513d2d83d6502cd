#include "base/SettingKeys.h"
#include "base/Settings.h"
#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "engine/PanelState.h"
#include "engine/Publication.h"
#include "engine/serial/SerialProtocols.h"
#include "links/SerialLink.h"

namespace scale {

// The protocol cycle's state; ResetProtocolCycle puts back every one of
// these initial values, so a variable added here is added there too.
std::atomic<int32_t> Protocol{0};
std::atomic<bool> HoldProtocol{false};
std::atomic<bool> FirstPass{false};
std::atomic<TimerNumber> PollTimer{0};
std::atomic<TimerNumber> SilenceTimer{0};
std::atomic<TimerNumber> NetTimer{0};
std::atomic<TimerNumber> ProtocolTimer{0};
std::atomic<TimerNumber> ReadingTimer{0};

void ResetProtocolCycle() {
  Protocol = 0;
  HoldProtocol = false;
  FirstPass = false;
  PollTimer = 0;
  SilenceTimer = 0;
  NetTimer = 0;
  ProtocolTimer = 0;
  ReadingTimer = 0;
}

void ReplaceExchangeThread() {
  MainWindowFields& window = SlaceDlg();
  window.ExchangeThread.reset();
  window.ExchangeThread = std::make_unique<TExchangeThread>();
}

void NextProtocol() {
  MainWindowFields& window = SlaceDlg();
  if (window.PortNo == EthernetPortNo) return;
  // A port that is no longer held (its adapter was pulled out) cannot answer:
  // move on, also from a held protocol 2, so that the port is opened again.
  const bool portLost = window.Connected && !ComIsOpen();
  if (!(TimerDue(ProtocolTimer) || FirstPass || window.UseSavedProtocol || portLost)) return;

  TimerRestart(ProtocolTimer);
  RxPos = 0;
  ComClose();

  window.Connected = false;
  if (window.ExchangeThread) window.ExchangeThread->Terminate();
  window.Connected = true;
  HoldProtocol = false;
  ReplaceExchangeThread();
  // Again, now that the old thread has ended: a byte it read after the first
  // reset must not start the new protocol's buffer.
  RxPos = 0;

  const int32_t wanted = window.UseSavedProtocol ? ReadSetting(setting::ComProtocol)
                                                 : Protocol + 1;
  const SerialProtocol& protocol = SerialProtocolFor(wanted);
  Protocol = protocol.Number;
  LinkFailure failure;
  const bool opened = ComOpen(window.PortNo, protocol.Baud, protocol.Parity, 8, 1, &failure);
  std::string why = window.UseSavedProtocol ? "saved in the settings" : "next in the cycle";
  if (!opened) why += "; the port did not open: " + DescribeLinkFailure(failure);
  TraceProtocolChange(protocol, why);
  if (protocol.SetsIndicatorsOnOpen) {
    ShowStatus(protocol.StatusOnOpen);
    ShowScaleButtons(false);
  }
  FitPanelFont();
  WriteSetting(setting::ComProtocol, Protocol);
  SetCaption(Control::SpeedButton_PRT, protocol.Caption);
}

void TriggerProtocolChange() {
  TimerTrigger(ProtocolTimer);
  TimerTrigger(SilenceTimer);
}

void RestartExchange() {
  MainWindowFields& window = SlaceDlg();
  if (FirstPass) {
    window.Connected = true;
    ReplaceExchangeThread();
  } else {
    BroadcastDiscovery();
  }
}

}  // namespace scale
