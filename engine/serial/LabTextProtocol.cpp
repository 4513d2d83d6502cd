// Protocol 4: laboratory scales sending their reading as text lines of 16
// characters and CR LF. Characters 1-5 go to the zero indicator label,
// 7-16 to the weight panel, as the scale wrote them; nothing is interpreted.
#include <cstring>
#include <string_view>

#include "base/Cp1251.h"
#include "engine/Exchange.h"
#include "engine/PanelState.h"
#include "engine/Publication.h"
#include "engine/serial/SerialProtocols.h"

namespace scale {
namespace {

constexpr uint8_t CarriageReturn = 0x0D;
constexpr uint8_t LineFeed = 0x0A;

constexpr uint32_t LabelFieldStart = 0;
constexpr uint32_t LabelFieldLength = 5;
constexpr uint32_t PanelFieldStart = 6;
constexpr uint32_t PanelFieldLength = 10;

// A field of the line in the buffer, up to its end or a zero byte inside it.
std::string LineField(uint32_t start, uint32_t length) {
  const char* field = reinterpret_cast<const char*>(RxBuffer + start);
  return Cp1251ToUtf8(std::string_view(field, strnlen(field, length)));
}

// The state field goes to the zero indicator's label; an equal one is not
// handed over again.
void ShowStateField(const std::string& field) {
  if (CaptionCopy(Control::Label_Zero) != field) SetCaption(Control::Label_Zero, field);
}

void ShowLine() {
  Reading reading = StateReading(ReadingState::ScaleText);
  reading.StateField = LineField(LabelFieldStart, LabelFieldLength);
  reading.Text = LineField(PanelFieldStart, PanelFieldLength);
  ShowStateField(reading.StateField);
  PublishReading(reading);
}

}  // namespace

void LabTextLineStep(uint8_t byte) {
  if (byte != CarriageReturn && byte != LineFeed) return;
  // The CR is stored right behind the line: a line of 16 characters has it
  // at position 16. Lines of any other length are not shown.
  if (byte == CarriageReturn && RxPos == LabLineLength + 1) ShowLine();
  RxPos = 0;
  // Any line end keeps the protocol and marks the scale as alive.
  TimerRestart(ProtocolTimer);
  TimerRestart(PollTimer);
}

void LabTextNoConnection() {
  PublishReading(StateReading(ReadingState::NoLink));
  ShowStateField("");
}

}  // namespace scale
