#include "engine/Exchange.h"
#include "engine/Timers.h"
#include "engine/serial/SerialProtocols.h"
#include "links/SerialLink.h"

namespace scale {

uint8_t RxBuffer[RxBufferSize];
std::atomic<uint32_t> RxPos{0};

void SerialReceiveByte(uint8_t byte) {
  uint32_t position = RxPos;
  // A full buffer starts over; the bound is checked here, right before the
  // store, so no value of RxPos can write past the buffer.
  if (position >= RxBufferSize) position = 0;
  RxBuffer[position] = byte;
  RxPos = ++position;

  if (HoldsTableFrame()) {
    DecodeTableFrame();
    return;
  }
  switch (Protocol) {
    case 1:
      if (position == TableAnswerSize) DecodeTableAnswer();
      break;
    case 3:
      if (position == PlatformAnswerSize) DecodePlatformAnswer();
      break;
    case 4:
      LabTextLineStep(byte);
      break;
    default:
      break;  // the byte waits in the buffer
  }
}

void SerialPollStep() {
  if (FirstPass || !TimerDue(PollTimer) || !TimerDue(SilenceTimer)) return;
  switch (Protocol) {
    case 1: PollTableScale(); break;
    case 2: TableFrameSilenceStep(); break;
    case 3: PollPlatform(); break;
    case 4: LabTextNoConnection(); break;
    default: break;
  }
}

void SerialExchange() {
  uint8_t byte = 0;
  if (ComRead(byte)) SerialReceiveByte(byte);
  SerialPollStep();
}

}  // namespace scale
