#include "base/SettingKeys.h"
#include "base/Settings.h"
#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "engine/PanelState.h"
#include "engine/Publication.h"
#include "engine/serial/SerialProtocols.h"
#include "links/SerialLink.h"

namespace scale {

void ReplaceExchangeThread() {
  MainWindowFields& window = SlaceDlg();
  window.ExchangeThread.reset();
  window.ExchangeThread = std::make_unique<TExchangeThread>();
}

void NextProtocol() {
  EngineState& engine = Engine();
  MainWindowFields& window = SlaceDlg();
  if (window.PortNo == EthernetPortNo) return;
  // A port that is no longer held (its adapter was pulled out) cannot answer:
  // move on, also from a held protocol 2, so that the port is opened again.
  const bool portLost = window.Connected && !ComIsOpen();
  if (!(TimerDue(engine.ProtocolTimer) || engine.FirstPass || window.UseSavedProtocol || portLost))
    return;

  TimerRestart(engine.ProtocolTimer);
  engine.RxPos = 0;
  ComClose();

  window.Connected = false;
  if (window.ExchangeThread) window.ExchangeThread->Terminate();
  window.Connected = true;
  engine.HoldProtocol = false;
  ReplaceExchangeThread();
  // Again, now that the old thread has ended: a byte it read after the first
  // reset must not start the new protocol's buffer.
  engine.RxPos = 0;

  const int32_t wanted = window.UseSavedProtocol ? ReadSetting(setting::ComProtocol)
                                                 : engine.Protocol + 1;
  const SerialProtocol& protocol = SerialProtocolFor(wanted);
  engine.Protocol = protocol.Number;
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
  WriteSetting(setting::ComProtocol, engine.Protocol);
  SetCaption(Control::SpeedButton_PRT, protocol.Caption);
}

void TriggerProtocolChange() {
  TimerTrigger(Engine().ProtocolTimer);
  TimerTrigger(Engine().SilenceTimer);
}

void RestartExchange() {
  MainWindowFields& window = SlaceDlg();
  if (Engine().FirstPass) {
    window.Connected = true;
    ReplaceExchangeThread();
  } else {
    BroadcastDiscovery();
  }
}

}  // namespace scale
