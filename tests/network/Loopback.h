#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/FreePort.h"

// Network scales played on loopback: 127.0.0.2, .3 ... each give a distinct
// sender address, so several scales can answer one display.
namespace scale::testing {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// 127.0.0.n in host order.
constexpr uint32_t LoopbackAddress(uint8_t last) { return 0x7F000000u | last; }

template <typename Packet>
Bytes ToBytes(const Packet& packet) {
  return Bytes(packet.begin(), packet.end());
}

// The engine's reset, then the discovery aimed at 127.0.0.1 on a free port;
// the exchange counts as switched on with Ethernet chosen.
void ResetNetworkState();

// A scale's UDP socket on 127.0.0.n; sends to the display at 127.0.0.1:NetPort.
class UdpScale {
 public:
  explicit UdpScale(uint8_t last, uint16_t port = 0);
  ~UdpScale();
  UdpScale(const UdpScale&) = delete;
  UdpScale& operator=(const UdpScale&) = delete;
  uint32_t Address() const;
  uint16_t Port() const;
  // To 127.0.0.1 on the given port, 0 = NetPort.
  void Send(const Bytes& datagram, uint16_t port = 0) const;
  // One datagram, waiting up to the timeout; notes the sender's port.
  std::optional<Bytes> Receive(std::chrono::milliseconds timeout = 1s,
                               uint16_t* senderPort = nullptr) const;

 private:
  int socket_ = -1;
  uint8_t last_;
};

// A terminal-registrar's stream end: listens on 127.0.0.n:NetPort.
class TcpRegistrar {
 public:
  explicit TcpRegistrar(uint8_t last);
  ~TcpRegistrar();
  TcpRegistrar(const TcpRegistrar&) = delete;
  TcpRegistrar& operator=(const TcpRegistrar&) = delete;
  // Takes the next connection, waiting up to the timeout; drops the one before.
  bool Accept(std::chrono::milliseconds timeout = 1s);
  // Connections taken since the start.
  int AcceptedCount() const { return accepted_; }
  void Send(const Bytes& bytes) const;
  // Reads until `count` bytes came or the timeout ran out.
  Bytes Receive(size_t count, std::chrono::milliseconds timeout = 1s) const;
  void Disconnect();

 private:
  int listener_ = -1;
  int connection_ = -1;
  int accepted_ = 0;
};

// Hands every datagram waiting at the display's UDP socket to the network
// pass's datagram step, as the exchange thread would.
void HandleWaitingDatagrams();

// Fills the scale table: each (last octet, device type) answers in turn.
void AnswerDiscovery(const std::vector<std::pair<uint8_t, uint16_t>>& scales);

// Open descriptors of this process.
int OpenDescriptorCount();

}  // namespace scale::testing
