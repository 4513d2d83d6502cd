// Protocol 2: table scales that send a five-byte frame by themselves,
// 55 AA <weight low> <weight high> <sign>, in thousandths of a kilogram.
#include "base/SettingKeys.h"
#include "base/Settings.h"
#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "engine/PanelState.h"
#include "engine/Publication.h"
#include "engine/serial/SerialProtocols.h"
#include "links/SerialLink.h"

namespace scale {

// A frame under another protocol means a scale of protocol 2 is on the line:
// reopen the port with its settings and stay with it.
void SwitchToTableFrames() {
  const SerialProtocol& settings = SerialProtocolFor(TableFrameProtocolNumber);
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
  Protocol = TableFrameProtocolNumber;
  HoldProtocol = true;
  // Under the table scales' polled protocol the caption stays, and with it
  // the log section their weighings have always gone to. Under a protocol
  // of another kind of scale its name would file a table scale's weighings
  // under a platform or a laboratory scale: name the table scale, and keep
  // its protocol for the next start, as the cycle does.
  if (!tried.TableScales) {
    WriteSetting(setting::ComProtocol, TableFrameProtocolNumber);
    SetCaption(Control::SpeedButton_PRT, settings.Caption);
  }
  // The indicators' size depends on the protocol (smaller under protocol 4).
  FitPanelFont();
}

std::optional<SerialAnswer> ParseTableFrame(std::span<const uint8_t> frame, SerialDecoderState&) {
  if (frame.size() != TableFrameSize || frame[0] != 0x55 || frame[1] != 0xAA) return std::nullopt;
  const uint32_t raw = frame[2] + 256u * frame[3];
  const bool negative = frame[4] != 0;
  // The frame carries no stable or net flag.
  return SerialAnswer{CountReading(ThousandthsOfKilogram, raw, negative),
                      raw == 0 ? StatusZero : uint8_t{0}, std::nullopt};
}

// The panel of a silent scale says so by the rule for every scale
// (LoseSilentReading), never with a zero, which would read as an empty scale.
void TableFrameSilenceStep() {
  // A confirmed scale keeps the protocol however long it stays silent.
  if (HoldProtocol) {
    TimerRestart(PollTimer);
    TimerRestart(ProtocolTimer);
  }
}

}  // namespace scale
