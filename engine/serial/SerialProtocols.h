#pragma once
#include <cstdint>

#include "engine/Reading.h"

namespace scale {

// One serial pass is SerialExchange(): at most one byte from the port handed
// to SerialReceiveByte, then SerialPollStep. The two halves run without a
// port or a thread, which is how the decoders are driven in tests.

// Stores the byte at RxBuffer[RxPos] (starting over when the buffer is full)
// and lets the decoder of the protocol in use look at the buffer. A 0x55 0xAA
// frame of protocol 2 is recognised under every protocol.
void SerialReceiveByte(uint8_t byte);
// Outside the thread's first pass, while PollTimer and SilenceTimer are due:
// the poll of protocols 1 and 3, the silence step of 2, the no-connection
// display of 4.
void SerialPollStep();

// Zero and tare commands of the main window (Command), sent in place of a poll.
inline constexpr uint8_t ZeroCommand = 14;
inline constexpr uint8_t TareCommand = 13;

// What the serial decoders keep between answers; exchange thread only.
struct SerialDecoderState {
  float Weight = 0;  // magnitude of the last weight shown, in its unit
  // Unit code of the platform's last 'H' answer; kept across connections.
  uint32_t UnitCode = 0;
  // Whether the platform's last weight answer could be shown. A status
  // answer after one that could not must not hand the older weight over.
  bool LastWeightShown = true;
};
extern SerialDecoderState Decoder;

// A weight reading of a serial scale: kept for the weighing rules and shown.
void ShowSerialWeight(const Reading& reading);

// Protocol 2, table scales sending 55 AA <low> <high> <sign> by themselves.
inline constexpr uint32_t TableFrameSize = 5;
// The buffer holds exactly one frame since the last reset.
bool HoldsTableFrame();
// Switches the link to protocol 2 when another one is in use, then publishes.
void DecodeTableFrame();
// No frame for 20 s: the panel drops to zero once.
void TableFrameSilenceStep();

// Protocol 1, polled table scales: <status> <unit> <low> <high> <sign>.
inline constexpr uint8_t TablePoll = 0x4A;
inline constexpr uint32_t TableAnswerSize = 5;
void DecodeTableAnswer();
void PollTableScale();

// Protocol 3, platforms polled alternately with 'E' (answer: weight) and 'H'
// (answer: status and unit code).
inline constexpr uint8_t WeightPoll = 'E';
inline constexpr uint8_t StatusPoll = 'H';
inline constexpr uint32_t PlatformAnswerSize = 2;
void DecodePlatformAnswer();
void PollPlatform();

// Protocol 4, laboratory scales sending 16-character lines ending in CR LF.
inline constexpr uint32_t LabLineLength = 16;
// Every received byte under protocol 4 (already stored in the buffer).
void LabTextLineStep(uint8_t byte);
// No line end for 250 ms.
void LabTextNoConnection();

}  // namespace scale
