/*
 * Lets the kernel choose a UDP port by binding a probe socket, then gives that number to the
 * caller.
 */
#include "support/FreePort.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace scale::testing {

uint16_t FreeUdpPort() {
  const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  // sin_port stays zero, which asks bind for any unused port.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t length = sizeof address;
  // getsockname fills in the port the kernel chose.
  const bool bound = probe >= 0 &&
                     bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                     getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  // Closed before the return, so the caller can bind the port itself.
  if (probe >= 0) close(probe);
  if (!bound) throw std::runtime_error("no free UDP port");
  return ntohs(address.sin_port);
}

}  // namespace scale::testing
