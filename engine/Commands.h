#pragma once
#include <cstdint>
#include <string>

namespace scale {

// What became of a zero or tare command. The scale takes one pending
// command at a time: one given while another waits joins or replaces it.
struct CommandOutcome {
  std::string whyNot;   // "" when it is on its way
  std::string pending;  // the command still pending that it met ("zero", "tare"), or ""
};

// The one way a zero (ZeroCommand) or tare (TareCommand) command reaches the
// scale, from the window's buttons and every interface alike: sent in place
// of the next poll, while connected on a serial port to a scale whose
// protocol takes commands; otherwise refused, and why.
CommandOutcome SendCommand(uint8_t command);

}  // namespace scale
