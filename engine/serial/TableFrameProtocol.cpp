// Protocol 2: table scales that send a five-byte frame by themselves,
// 55 AA <weight low> <weight high> <sign>, in thousandths of a kilogram.
#include "base/SettingKeys.h"
#include "base/Settings.h"
#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "engine/PanelState.h"
#include "engine/Publication.h"
#include "engine/serial/SerialProtocols.h"
#include "engine/WeighingRules.h"
#include "links/SerialLink.h"

namespace scale {
namespace {

constexpr int32_t TableFrameProtocol = 2;

// A frame under another protocol means a scale of protocol 2 is on the line:
// reopen the port with its settings and stay with it.
void SwitchToTableFrames() {
  const SerialProtocol& settings = SerialProtocolFor(TableFrameProtocol);
  const SerialProtocol& tried = SerialProtocolFor(Protocol);
  TraceProtocolChange(settings, "a frame of protocol 2 came under protocol " +
                                    std::to_string(Protocol.load()));
  ComClose();
  ComOpen(SlaceDlg().PortNo, settings.Baud, settings.Parity, 8, 1);
  // Switching off clears Connected before it closes the port; if it came
  // between the close and the open above, the port is let go here.
  if (!SlaceDlg().Connected) ComClose();
  ShowStatus(0);
  ShowScaleButtons(false);
  Protocol = TableFrameProtocol;
  HoldProtocol = true;
  // Under the table scales' polled protocol the caption stays, and with it
  // the log section their weighings have always gone to. Under a protocol
  // of another kind of scale its name would file a table scale's weighings
  // under a platform or a laboratory scale: name the table scale, and keep
  // its protocol for the next start, as the cycle does.
  if (!tried.TableScales) {
    WriteSetting(setting::ComProtocol, TableFrameProtocol);
    SetCaption(Control::SpeedButton_PRT, settings.Caption);
  }
  // The indicators' size depends on the protocol (smaller under protocol 4).
  FitPanelFont();
}

}  // namespace

bool HoldsTableFrame() {
  return RxPos == TableFrameSize && RxBuffer[0] == 0x55 && RxBuffer[1] == 0xAA;
}

void DecodeTableFrame() {
  const uint32_t raw = RxBuffer[2] + 256u * RxBuffer[3];
  const bool negative = RxBuffer[4] != 0;
  RxPos = 0;
  if (Protocol != TableFrameProtocol) SwitchToTableFrames();

  ShowSerialWeight(CountReading(ThousandthsOfKilogram, raw, negative));
  CheckChangedWeighing(Decoder.Weight);
  TimerRestart(SilenceTimer);
  TimerRestart(ProtocolTimer);
  // The frame carries no stable or net flag.
  ShowStatus(Decoder.Weight == 0 ? StatusZero : 0);
}

void TableFrameSilenceStep() {
  // A confirmed scale keeps the protocol however long it stays silent.
  if (HoldProtocol) {
    TimerRestart(PollTimer);
    TimerRestart(ProtocolTimer);
  }
  if (Decoder.Weight != 0 && TimerDue(SilenceTimer)) {
    TimerRestart(SilenceTimer);
    ShowStatus(StatusZero);
    Decoder.Weight = 0;
    Reading silence = WeightReading(ThousandthsOfKilogram, 0);
    silence.State = ReadingState::Silent;
    PublishReading(silence);
  }
}

}  // namespace scale
