/*
 * Starts the simulator in the scales' namespace and checks the first line it prints against the
 * expected address and port.
 */
#include "e2e_network/NetworkScale.h"

#include "support/Station.h"

namespace scale::testing {

NetworkScale::NetworkScale(const PrivateNetwork& network, const char* kind,
                           const std::string& address)
    : process(network.OnScaleSide(
          SimCommand({kind, "--bind", address, "--port", "5001", "--stdin", "--verbose"}))) {
  // No line within five seconds leaves listening false.
  listening = process.ReadLine(std::chrono::seconds(5)) == address + ":5001";
}

}  // namespace scale::testing
