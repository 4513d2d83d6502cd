#pragma once
#include <cstdint>
#include <string>

namespace scale::testing {

// A socket of the given type (SOCK_DGRAM, SOCK_STREAM) made inside the
// network namespace the file names, so that a test plays a scale there
// itself; bound to address:port when an address is given. -1 on failure.
int SocketIn(const std::string& namespaceFile, int type, const std::string& address = "",
             uint16_t port = 0);

}  // namespace scale::testing
