// Protocol 3: weighing platforms polled alternately with 'E' (two bytes of
// weight and sign) and 'H' (status byte and unit code).
#include "engine/CurrentReading.h"
#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "engine/Publication.h"
#include "engine/serial/SerialProtocols.h"
#include "engine/serial/SerialWeight.h"
#include "links/SerialLink.h"

namespace scale {

uint32_t UnitCode = 0;

namespace {

// Whether the last weight answer could be shown. A status answer after one
// that could not must not hand the older weight over: the panel and
// WeightText then hold "- - -" and "0", which would be recorded and typed.
bool lastWeightShown = true;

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
  const WeightScale* scale = ScaleOfUnitCode(UnitCode);
  std::string panel = "- - -";
  if (scale) {
    panel = SetReading(*scale, raw, negative);
  } else {
    // Weight and MinWeight keep the last valid answer.
    Reading.WeightText = std::string("0");
  }
  lastWeightShown = scale != nullptr;
  ShowScaleButtons(scale != nullptr);
  SetCaption(Control::Panel_Scale, panel);
  TimerRestart(PollTimer);
  TimerRestart(ProtocolTimer);
  PublishPopup(panel);
}

// Stability and indicators follow the weight of the 'E' answer before it.
void DecodeStatusAnswer() {
  const uint8_t status = RxBuffer[0];
  ShowStatus(status);
  UnitCode = RxBuffer[1];
  if (lastWeightShown) CheckStableWeighing(Reading.Weight, status);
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

void ResetPlatformState() {
  UnitCode = 0;
  lastWeightShown = true;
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
