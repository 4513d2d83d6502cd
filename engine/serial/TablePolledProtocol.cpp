// Protocol 1: table scales polled with 0x4A, answering five bytes
// <status> <unit> <weight low> <weight high> <sign>.
#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "engine/Publication.h"
#include "engine/serial/SerialProtocols.h"
#include "engine/WeighingRules.h"
#include "links/SerialLink.h"

namespace scale {
namespace {

constexpr uint8_t GramsUnit = 1;

}  // namespace

void DecodeTableAnswer() {
  const uint8_t status = RxBuffer[0];
  const bool grams = RxBuffer[1] == GramsUnit;
  const uint32_t raw = RxBuffer[2] + 256u * RxBuffer[3];
  const bool negative = RxBuffer[4] != 0;
  RxPos = 0;

  ShowStatus(status);
  ShowScaleButtons(true);
  ShowSerialWeight(CountReading(grams ? TenthsOfGram : ThousandthsOfKilogram, raw, negative));
  TimerRestart(PollTimer);
  TimerRestart(ProtocolTimer);
  CheckStableWeighing(Decoder.Weight, status);
}

void PollTableScale() {
  // Taken and cleared in one step, so a button pressed meanwhile is not lost.
  const uint8_t command = SlaceDlg().Command.exchange(0);
  ComWrite(command != 0 ? command : TablePoll);
  TimerRestart(PollTimer);
  // The answer to this poll is collected from the start of the buffer.
  RxPos = 0;
}

}  // namespace scale
