// Protocol 1: table scales polled with 0x4A, answering five bytes
// <status> <unit> <weight low> <weight high> <sign>.
#include "engine/MainWindowFields.h"
#include "engine/Exchange.h"
#include "engine/serial/SerialProtocols.h"
#include "links/SerialLink.h"

namespace scale {
namespace {

constexpr uint8_t GramsUnit = 1;

}  // namespace

std::optional<SerialAnswer> ParseTableAnswer(std::span<const uint8_t> answer, SerialDecoderState&) {
  if (answer.size() != TableAnswerSize) return std::nullopt;
  const bool grams = answer[1] == GramsUnit;
  const uint32_t raw = answer[2] + 256u * answer[3];
  const bool negative = answer[4] != 0;
  return SerialAnswer{CountReading(grams ? TenthsOfGram : ThousandthsOfKilogram, raw, negative),
                      answer[0], true};
}

void PollTableScale() {
  // Taken and cleared in one step, so a button pressed meanwhile is not lost.
  const uint8_t command = SlaceDlg().Command.exchange(0);
  ComWrite(command != 0 ? command : TablePoll);
  TimerRestart(Engine().PollTimer);
  // The answer to this poll is collected from the start of the buffer.
  Engine().RxPos = 0;
}

}  // namespace scale
