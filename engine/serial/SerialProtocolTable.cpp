/*
 * Describes the serial protocols as rows of data that the exchange code follows: line settings,
 * answer size, parse function, weighing rule and the step taken when the scale stays silent. The
 * lookups hand out the rows themselves, which last as long as the program, so callers may keep the
 * pointer or reference.
 */
#include "base/Format.h"
#include "base/Trace.h"
#include "engine/PanelState.h"
#include "engine/serial/SerialProtocols.h"
#include "links/SerialLink.h"

namespace scale {
namespace {

// AnswerSize must match what Parse accepts, since Parse is called only when exactly that many
// bytes are held or, with Lines, when a CR follows them. In row 3 AnswerStaysUntilPoll leaves
// RxPos at 2 after an answer, so a third byte does not start a new one before PollPlatform resets
// it.
const SerialProtocol protocols[] = {
    {.Number = 1, .Caption = "Настольные весы серии DQ-E (протокол N2)", .Baud = 4800,
     .Parity = ParityEven, .SetsIndicatorsOnOpen = false, .StatusOnOpen = 0, .TableScales = true,
     .TakesCommands = true, .KeptWhenSaved = false, .TextIndicator = false,
     .AnswerSize = TableAnswerSize, .Lines = false, .AnswerStaysUntilPoll = false,
     .Parse = ParseTableAnswer, .Rule = WeighingRule::Stable, .AliveOnSilenceTimer = false,
     .WaitStep = PollTableScale},
    {.Number = 2, .Caption = "Настольные весы серии DQ-E (протокол N3)", .Baud = 4800,
     .Parity = ParityNone, .SetsIndicatorsOnOpen = true, .StatusOnOpen = 0, .TableScales = true,
     .TakesCommands = false, .KeptWhenSaved = true, .TextIndicator = false,
     .AnswerSize = TableFrameSize, .Lines = false, .AnswerStaysUntilPoll = false,
     .Parse = ParseTableFrame, .Rule = WeighingRule::Changed, .AliveOnSilenceTimer = true,
     .WaitStep = TableFrameSilenceStep},
    {.Number = 3, .Caption = "Весовая платформа P7", .Baud = 19200, .Parity = ParitySpace,
     .SetsIndicatorsOnOpen = false, .StatusOnOpen = 0, .TableScales = false,
     .TakesCommands = true, .KeptWhenSaved = false, .TextIndicator = false,
     .AnswerSize = PlatformAnswerSize, .Lines = false, .AnswerStaysUntilPoll = true,
     .Parse = ParsePlatformAnswer, .Rule = WeighingRule::Stable, .AliveOnSilenceTimer = false,
     .WaitStep = PollPlatform},
    {.Number = 4, .Caption = "Лабораторные весы ZL", .Baud = 9600, .Parity = ParityNone,
     .SetsIndicatorsOnOpen = true, .StatusOnOpen = StatusZero, .TableScales = false,
     .TakesCommands = false, .KeptWhenSaved = false, .TextIndicator = true,
     .AnswerSize = LabLineLength, .Lines = true, .AnswerStaysUntilPoll = false,
     .Parse = ParseLabLine, .Rule = WeighingRule::None, .AliveOnSilenceTimer = false,
     .WaitStep = LabTextNoConnection},
};

}  // namespace

const SerialProtocol* FindSerialProtocol(int32_t number) {
  for (const SerialProtocol& protocol : protocols)
    if (protocol.Number == number) return &protocol;
  // An unknown number is an expected result: the exchange then leaves the bytes in the buffer and
  // runs no wait step.
  return nullptr;
}

const SerialProtocol& SerialProtocolFor(int32_t number) {
  const SerialProtocol* protocol = FindSerialProtocol(number);
  // A number outside the table, such as 0 or 5, gets the first row, so the order of the rows
  // matters.
  return protocol ? *protocol : protocols[0];
}

void TraceProtocolChange(const SerialProtocol& protocol, const std::string& why) {
  // Any parity but even and space is written as N; row 3 reads "19200 baud 8S1", where 8 and 1 are
  // fixed text.
  const char parity = protocol.Parity == ParityEven    ? 'E'
                      : protocol.Parity == ParitySpace ? 'S'
                                                       : 'N';
  TraceNote(PlainFormat("protocol %d: %s, %d baud 8%c1, %s", protocol.Number, protocol.Caption,
                        protocol.Baud, parity, why.c_str()));
}

}  // namespace scale
