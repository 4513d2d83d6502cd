#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/Reading.h"

namespace scale {

// Each serial protocol is one file with a pure parse function over the bytes
// of an answer, and one row of the table below. SerialExchange() is one
// pass: at most one byte from the port handed to SerialReceiveByte, then
// SerialPollStep. Both run without a port or a thread, which is how the
// decoders are driven in tests.

// What the decoders keep between answers; exchange thread only.
struct SerialDecoderState {
  // The last weight answer's reading; none before one, or after an answer
  // that could not be shown: a status answer after it must not hand an
  // older weight over (nor take it for an empty scale).
  std::optional<Reading> Shown;
  // Unit code of the platform's last 'H' answer; kept across connections.
  uint32_t UnitCode = 0;
  // The platform's letter last sent: 'E', 'H' or 0.
  uint8_t PollLetter = 0;
};

// What one answer says; what it does not carry is none.
struct SerialAnswer {
  std::optional<Reading> Shown;      // the weight panel
  std::optional<uint8_t> Status;     // the indicators
  std::optional<bool> ScaleButtons;  // the zero and tare buttons
};

// An answer's bytes, as the row frames them, and the decoder's state: what
// the answer says, or nothing when it is no answer of this protocol.
using SerialParse = std::optional<SerialAnswer> (*)(std::span<const uint8_t> answer,
                                                    SerialDecoderState& state);

// How weighings are handed over from the readings of a protocol.
enum class WeighingRule : uint8_t {
  None,
  Stable,   // once it settles at a new weight (the scale sets a stable bit)
  Changed,  // whenever the weight changes (the scale has no stable bit)
};

// A serial protocol: its caption and line, how its answers are framed and
// read, and what it does while no answer comes.
struct SerialProtocol {
  int32_t Number;
  const char* Caption;
  int32_t Baud;
  uint8_t Parity;
  bool SetsIndicatorsOnOpen;  // then ShowStatus(StatusOnOpen), ShowScaleButtons(false)
  uint8_t StatusOnOpen;
  bool TableScales;  // spoken by the table scales, as protocol 2 is
  // The zero and tare commands go out in place of a poll.
  bool TakesCommands;
  // Saved as the protocol last opened, it is taken as confirmed at the
  // automatic connection: the cycle stays on it (HoldProtocol).
  bool KeptWhenSaved;
  // Label_Zero shows the line's own state field, longer than an
  // indicator: the indicators' font is smaller.
  bool TextIndicator;
  // An answer is AnswerSize bytes; with Lines, a line of AnswerSize
  // characters ended by CR (any CR or LF ends a line).
  uint32_t AnswerSize;
  bool Lines;
  // The answer stays in the buffer until the next poll, so that bytes after
  // it are never read as another answer.
  bool AnswerStaysUntilPoll;
  SerialParse Parse;
  WeighingRule Rule;
  // Answers keep the scale alive on SilenceTimer (else PollTimer).
  bool AliveOnSilenceTimer;
  // While PollTimer and SilenceTimer are due: the poll, the silence step.
  void (*WaitStep)();
};

// The protocol of that number; nullptr outside 1..4.
const SerialProtocol* FindSerialProtocol(int32_t number);
// The protocol of that number; any number outside 2..4 gives protocol 1.
const SerialProtocol& SerialProtocolFor(int32_t number);
// Writes the change to the protocol into the trace, with the line settings
// and why it came.
void TraceProtocolChange(const SerialProtocol& protocol, const std::string& why);

// Stores the byte at RxBuffer[RxPos] (starting over when the buffer is full)
// and lets the protocol in use look at the buffer. A 0x55 0xAA frame of
// protocol 2 is recognised under every protocol.
void SerialReceiveByte(uint8_t byte);
// Outside the thread's first pass, while PollTimer and SilenceTimer are due:
// the wait step of the protocol in use.
void SerialPollStep();

// Zero and tare commands of the main window (Command), sent in place of a poll.
inline constexpr uint8_t ZeroCommand = 14;
inline constexpr uint8_t TareCommand = 13;

// Protocol 1, polled table scales: <status> <unit> <low> <high> <sign>.
inline constexpr uint8_t TablePoll = 0x4A;
inline constexpr uint32_t TableAnswerSize = 5;
std::optional<SerialAnswer> ParseTableAnswer(std::span<const uint8_t> answer, SerialDecoderState& state);
void PollTableScale();

// Protocol 2, table scales sending 55 AA <low> <high> <sign> by themselves.
inline constexpr int32_t TableFrameProtocolNumber = 2;
inline constexpr uint32_t TableFrameSize = 5;
std::optional<SerialAnswer> ParseTableFrame(std::span<const uint8_t> frame, SerialDecoderState& state);
// A frame under another protocol: reopens the port with protocol 2's line.
void SwitchToTableFrames();
// No frame since the thread started, or for 20 s: a confirmed scale keeps
// the protocol.
void TableFrameSilenceStep();

// Protocol 3, platforms polled alternately with 'E' (answer: weight) and 'H'
// (answer: status and unit code).
inline constexpr uint8_t WeightPoll = 'E';
inline constexpr uint8_t StatusPoll = 'H';
inline constexpr uint32_t PlatformAnswerSize = 2;
std::optional<SerialAnswer> ParsePlatformAnswer(std::span<const uint8_t> answer, SerialDecoderState& state);
void PollPlatform();

// Protocol 4, laboratory scales sending 16-character lines ending in CR LF.
inline constexpr uint32_t LabLineLength = 16;
// A line's state field goes to the zero indicator's label; an equal one is
// not handed over again.
void ShowStateField(const std::string& field);
std::optional<SerialAnswer> ParseLabLine(std::span<const uint8_t> line, SerialDecoderState& state);
// No line end for 250 ms.
void LabTextNoConnection();

}  // namespace scale
