/*
 * Checks whether a zero or tare command can go out now and, if so, leaves it in the window's
 * Command field for the exchange to send.
 */
#include "engine/Commands.h"

#include "engine/EngineState.h"
#include "engine/MainWindowFields.h"
#include "engine/serial/SerialProtocols.h"
#include "links/SerialLink.h"

namespace scale {
namespace {

// Why the command cannot go out now; "" when it can.
std::string CommandRefusal() {
  const MainWindowFields& window = SlaceDlg();
  if (!window.Connected) return "the display is not connected to a scale";
  if (window.PortNo == EthernetPortNo) return "network scales take no zero or tare command";
  // Read once, so that the protocol checked is also the one the refusal names, even if the cycle
  // moves on meanwhile.
  const int32_t number = Engine().Protocol;
  const SerialProtocol* protocol = FindSerialProtocol(number);
  if (!protocol || !protocol->TakesCommands)
    return "scales of protocol " + std::to_string(number) + " take no zero or tare command";
  return "";
}

const char* CommandName(uint8_t command) {
  if (command == ZeroCommand) return "zero";
  if (command == TareCommand) return "tare";
  return "";
}

}  // namespace

CommandOutcome SendCommand(uint8_t command) {
  CommandOutcome outcome{CommandRefusal(), ""};
  if (!outcome.whyNot.empty()) return outcome;
  // The swap is one atomic step, so no waiting command is lost unseen: a tare given while a zero
  // waits reports "zero".
  outcome.pending = CommandName(SlaceDlg().Command.exchange(command));
  return outcome;
}

}  // namespace scale
