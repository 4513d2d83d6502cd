// Protocol 3: weighing platforms polled alternately with 'E' (two bytes of
// weight and sign) and 'H' (status byte and unit code).
#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "engine/Publication.h"
#include "engine/serial/SerialProtocols.h"
#include "engine/WeighingRules.h"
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

void DecodeWeightAnswer() {
  const uint32_t raw = RxBuffer[0] + 256u * (RxBuffer[1] & 0x7Fu);
  const bool negative = (RxBuffer[1] & 0x80u) != 0;
  const WeightScale* scale = ScaleOfUnitCode(Decoder.UnitCode);
  Decoder.LastWeightShown = scale != nullptr;
  ShowScaleButtons(scale != nullptr);
  // Without a scale the weight and its threshold keep the last valid answer:
  // the panel's "- - -" and its "0" must never be recorded or typed.
  if (scale)
    ShowSerialWeight(CountReading(*scale, raw, negative));
  else
    PublishReading(StateReading(ReadingState::NoNumber));
  TimerRestart(PollTimer);
  TimerRestart(ProtocolTimer);
}

// Stability and indicators follow the weight of the 'E' answer before it.
void DecodeStatusAnswer() {
  const uint8_t status = RxBuffer[0];
  ShowStatus(status);
  Decoder.UnitCode = RxBuffer[1];
  if (Decoder.LastWeightShown) CheckStableWeighing(Decoder.Weight, status);
  TimerRestart(PollTimer);
  TimerRestart(ProtocolTimer);
}

}  // namespace

// RxPos stays: the next poll resets it.
void DecodePlatformAnswer() {
  switch (SlaceDlg().PollLetter) {
    case WeightPoll: DecodeWeightAnswer(); break;
    case StatusPoll: DecodeStatusAnswer(); break;
    default: break;
  }
}

void PollPlatform() {
  MainWindowFields& window = SlaceDlg();
  // A command takes the place of one letter; the answer that follows is read
  // as an answer to the letter sent before it.
  const uint8_t command = window.Command.exchange(0);
  if (command != 0) {
    ComWrite(command);
  } else {
    const uint8_t letter = window.PollLetter == WeightPoll ? StatusPoll : WeightPoll;
    window.PollLetter = letter;
    ComWrite(letter);
  }
  TimerRestart(PollTimer);
  RxPos = 0;
}

}  // namespace scale
