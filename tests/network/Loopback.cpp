/*
 * Plays the far end of the network on real loopback sockets, so that tests can drive the engine's
 * network code without any device. Setting NetPort and the broadcast address comes first, because
 * the scale and registrar ends take their target or listening port from NetPort. Datagrams sent by
 * a scale stay queued at the display's socket until a test, or the draining helper here, passes
 * them to the engine. Setup and send errors are thrown as exceptions, while waits that run out are
 * reported through return values.
 */
#include "network/Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "engine/WeighingRules.h"
#include "engine/EngineState.h"
#include "engine/MainWindowFields.h"
#include "engine/network/Discovery.h"
#include "engine/network/NetReading.h"
#include "engine/network/NetSteps.h"
#include "engine/network/Packets.h"
#include "links/NetLink.h"
#include "support/EngineState.h"
#include "support/ReadBytes.h"

namespace scale::testing {
namespace {

// Takes host and port in host byte order and swaps both: 0x7F000002 becomes the bytes 7F 00 00 02,
// which is 127.0.0.2.
sockaddr_in SocketAddress(uint32_t host, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(host);
  address.sin_port = htons(port);
  return address;
}

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + " failed");
}

// Asks the kernel, because a socket bound to port 0 gets its number from the system.
uint16_t BoundPort(int socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// A timeout (0) and a poll error (-1) both count as not readable. On a listening socket, readable
// means a connection is waiting.
bool WaitReadable(int socket, std::chrono::milliseconds timeout) {
  pollfd wait{socket, POLLIN, 0};
  return poll(&wait, 1, static_cast<int>(timeout.count())) == 1;
}

}  // namespace

void ResetNetworkState() {
  RemakeEngine();
  NetLink().NetPort = FreeUdpPort();
  SetBroadcastAddress(LoopbackAddress(1));
  // The network steps run only while the exchange is switched on.
  SlaceDlg().PortNo = EthernetPortNo;
  SlaceDlg().Connected = true;
}

UdpScale::UdpScale(uint8_t last, uint16_t port) : last_(last) {
  socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in own = SocketAddress(LoopbackAddress(last), port);
  Check(bind(socket_, reinterpret_cast<const sockaddr*>(&own), sizeof own) == 0, "scale bind");
}

UdpScale::~UdpScale() { close(socket_); }

uint32_t UdpScale::Address() const { return LoopbackAddress(last_); }

uint16_t UdpScale::Port() const { return BoundPort(socket_); }

void UdpScale::Send(const Bytes& datagram, uint16_t port) const {
  // NetPort is read at each send, so a later change is followed. The cast keeps the low 16 bits:
  // 70000 becomes 4464.
  if (port == 0) port = static_cast<uint16_t>(NetLink().NetPort);
  const sockaddr_in display = SocketAddress(LoopbackAddress(1), port);
  Check(sendto(socket_, datagram.data(), datagram.size(), 0,
               reinterpret_cast<const sockaddr*>(&display), sizeof display) ==
            static_cast<ssize_t>(datagram.size()),
        "scale send");
}

std::optional<Bytes> UdpScale::Receive(std::chrono::milliseconds timeout,
                                       uint16_t* senderPort) const {
  if (!WaitReadable(socket_, timeout)) return std::nullopt;
  Bytes datagram(2048);
  sockaddr_in sender{};
  socklen_t senderLength = sizeof sender;
  const ssize_t length = recvfrom(socket_, datagram.data(), datagram.size(), 0,
                                  reinterpret_cast<sockaddr*>(&sender), &senderLength);
  if (length < 0) return std::nullopt;
  if (senderPort) *senderPort = ntohs(sender.sin_port);
  // Cuts the buffer to what came. An empty datagram gives empty Bytes, unlike the nullopt of a
  // timeout.
  datagram.resize(static_cast<size_t>(length));
  return datagram;
}

TcpRegistrar::TcpRegistrar(uint8_t last) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int enable = 1;
  // Lets a new registrar bind while connections of an earlier one on this port linger in
  // TIME_WAIT.
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &enable, sizeof enable);
  const sockaddr_in own =
      SocketAddress(LoopbackAddress(last), static_cast<uint16_t>(NetLink().NetPort.load() & 0xFFFF));
  Check(bind(listener_, reinterpret_cast<const sockaddr*>(&own), sizeof own) == 0,
        "registrar bind");
  Check(listen(listener_, 8) == 0, "listen");
}

TcpRegistrar::~TcpRegistrar() {
  Disconnect();
  close(listener_);
}

bool TcpRegistrar::Accept(std::chrono::milliseconds timeout) {
  if (!WaitReadable(listener_, timeout)) return false;
  // Dropped only once a new connection waits, so a timeout leaves the current one usable.
  Disconnect();
  connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection_ >= 0) ++accepted_;
  return connection_ >= 0;
}

void TcpRegistrar::Send(const Bytes& bytes) const {
  // MSG_NOSIGNAL turns a write to a closed peer into an error result instead of a SIGPIPE that
  // would end the test process.
  Check(send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(bytes.size()),
        "registrar send");
}

Bytes TcpRegistrar::Receive(size_t count, std::chrono::milliseconds timeout) const {
  return ReadBytes(connection_, count, timeout);
}

void TcpRegistrar::Disconnect() {
  if (connection_ >= 0) close(connection_);
  // Makes a repeated call harmless: the old number may already belong to another descriptor.
  connection_ = -1;
}

void HandleWaitingDatagrams() {
  uint8_t buffer[2048];
  uint32_t sender = 0;
  for (int length; (length = NetReceive(buffer, sizeof buffer, sender)) > 0;)
    NetDatagramStep(buffer, static_cast<size_t>(length), sender);
}

void AnswerDiscovery(const std::vector<std::pair<uint8_t, uint16_t>>& scales) {
  for (const auto& [last, deviceType] : scales) {
    UdpScale scale(last);
    scale.Send(ToBytes(BuildScaleAnswer({deviceType})));
    // Handled before the next scale sends, so the answers reach the engine in list order.
    HandleWaitingDatagrams();
  }
}

int OpenDescriptorCount() {
  int count = 0;
  // The iterator's own descriptor is counted too, so compare two results rather than reading one
  // as exact.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

}  // namespace scale::testing
