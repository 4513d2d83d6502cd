#pragma once
#include <optional>
#include <string>

namespace scale::sim {

// The scale's end of a serial line: the master of a new pseudo-terminal, or
// a device given by path. The descriptor is non-blocking.
struct SerialEndpoint {
  int fd = -1;
  std::string path;  // the slave of the pseudo-terminal, or the device
};

// A new pseudo-terminal in raw mode; its slave is the port the display opens.
std::optional<SerialEndpoint> OpenPseudoTerminal(std::string& error);
// A serial device set raw with the line settings of the protocol.
std::optional<SerialEndpoint> OpenSerialDevice(const std::string& path, int protocol,
                                               std::string& error);

}  // namespace scale::sim
