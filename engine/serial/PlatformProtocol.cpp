// Protocol 3: weighing platforms polled alternately with 'E' (two bytes of
// weight and sign) and 'H' (status byte and unit code).
#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "engine/serial/SerialProtocols.h"
#include "links/SerialLink.h"

namespace scale {
namespace {

// The scaling of a weight answer for a unit code; nullptr for a code the
// platform may send but that is not shown (2, 3, 10 and above).
const WeightScale* ScaleOfUnitCode(uint32_t code) {
  switch (code) {
    case 0: return &ThousandthsOfKilogram;
    case 1: return &TenthsOfGram;
    case 4: return &HundredthsOfKilogram;
    case 5: case 7: case 8: return &TenthsOfKilogram;
    case 6: case 9: return &WholeKilograms;
    default: return nullptr;
  }
}

}  // namespace

// An answer is read as the answer to the letter sent last; stability and
// indicators ('H') follow the weight of the 'E' answer before them.
std::optional<SerialAnswer> ParsePlatformAnswer(std::span<const uint8_t> answer,
                                                SerialDecoderState& state) {
  if (answer.size() != PlatformAnswerSize) return std::nullopt;
  if (state.PollLetter == StatusPoll) {
    state.UnitCode = answer[1];
    return SerialAnswer{std::nullopt, answer[0], std::nullopt};
  }
  if (state.PollLetter != WeightPoll) return std::nullopt;
  const uint32_t raw = answer[0] + 256u * (answer[1] & 0x7Fu);
  const bool negative = (answer[1] & 0x80u) != 0;
  const WeightScale* scale = ScaleOfUnitCode(state.UnitCode);
  return SerialAnswer{scale ? CountReading(*scale, raw, negative) : StateReading(ReadingState::NoNumber),
                      std::nullopt, scale != nullptr};
}

void PollPlatform() {
  EngineState& engine = Engine();
  // A command takes the place of one letter; the answer that follows is read
  // as an answer to the letter sent before it.
  const uint8_t command = SlaceDlg().Command.exchange(0);
  if (command != 0) {
    ComWrite(command);
  } else {
    engine.Decoder.PollLetter = engine.Decoder.PollLetter == WeightPoll ? StatusPoll : WeightPoll;
    ComWrite(engine.Decoder.PollLetter);
  }
  TimerRestart(engine.PollTimer);
  engine.RxPos = 0;
}

}  // namespace scale
