/*
 * Opens the UDP sockets of a network scale, answers discovery datagrams and keeps the list of
 * senders for later reports. BoundSocket makes each socket and hands it over as an OwnedFd, so an
 * early return closes it. The caller polls the entries AddWaits appended and passes the same
 * entries to Serve, which reads the ready sockets through Receive. Replies and later reports both
 * leave through SendTo.
 */
#include "tools/scale-sim/Discovery.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/network/Packets.h"
#include "tools/scale-sim/Log.h"

namespace scale::sim {

namespace {

// More discoverers than this are not remembered: the first ones stay.
constexpr size_t MaxDiscoverers = 32;

// Both fields stay in network byte order, which is enough for equality. The port counts, so one
// host asking from two ports is two discoverers.
bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) close(fd_);
}

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

int OwnedFd::Release() {
  const int fd = fd_;
  // -1 marks an empty owner, so the destructor of a moved-from object closes nothing.
  fd_ = -1;
  return fd;
}

std::string AddressText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

std::optional<OwnedFd> BoundSocket(int type, in_addr address, uint16_t port, std::string& error) {
  OwnedFd socket(::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr = address;
  local.sin_port = htons(port);
  const int on = 1;
  // The first failing call ends the chain, so a descriptor of -1 reaches neither later call.
  // SO_REUSEADDR has to be set before bind to count for it.
  if (socket.Get() < 0 ||
      setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(socket.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    error = "cannot bind " + AddressText(local) + ": " + std::strerror(errno);
    return std::nullopt;
  }
  return socket;
}

std::optional<DiscoveryResponder> DiscoveryResponder::Open(in_addr address, uint16_t port,
                                                           uint16_t deviceType,
                                                           std::string& error) {
  std::optional<OwnedFd> own = BoundSocket(SOCK_DGRAM, address, port, error);
  if (!own) return std::nullopt;
  OwnedFd broadcast;
  // A socket on INADDR_ANY gets broadcasts by itself. Failing to open the second socket is only
  // warned about, as requests sent straight to the address still arrive.
  if (address.s_addr != htonl(INADDR_ANY)) {
    std::string problem;
    std::optional<OwnedFd> listener =
        BoundSocket(SOCK_DGRAM, in_addr{htonl(INADDR_BROADCAST)}, port, problem);
    if (listener) broadcast = std::move(*listener);
    else Warn("no broadcasts will be seen: %s", problem.c_str());
  }
  return DiscoveryResponder(std::move(*own), std::move(broadcast), deviceType);
}

void DiscoveryResponder::AddWaits(std::vector<pollfd>& waits) const {
  waits.push_back({own_.Get(), POLLIN, 0});
  if (broadcast_.Get() >= 0) waits.push_back({broadcast_.Get(), POLLIN, 0});
}

void DiscoveryResponder::Serve(const pollfd* waits, bool answering) {
  // waits must hold at least WaitCount() entries in the order AddWaits pushed them.
  for (size_t i = 0; i < WaitCount(); ++i)
    if (waits[i].revents & POLLIN) Receive(waits[i].fd, answering);
}

void DiscoveryResponder::Receive(int fd, bool answering) {
  uint8_t datagram[1024];
  sockaddr_in from{};
  socklen_t fromSize = sizeof from;
  const ssize_t got = recvfrom(fd, datagram, sizeof datagram, 0,
                               reinterpret_cast<sockaddr*>(&from), &fromSize);
  // Also covers an empty datagram and a non-blocking read that found nothing.
  if (got <= 0) return;
  if (!IsDiscoveryRequest(datagram, static_cast<size_t>(got))) {
    Note("ignored a datagram of %zd bytes from %s", got, AddressText(from).c_str());
    return;
  }
  if (!answering) {
    Note("discovery of %s not answered: unplugged", AddressText(from).c_str());
    return;
  }
  Note("discovered by %s", AddressText(from).c_str());
  const auto answer = BuildScaleAnswer(ScaleAnswer{deviceType_});
  // SendTo uses own_ even if the request came in on the broadcast socket.
  SendTo(from, answer.data(), answer.size());
  for (const sockaddr_in& known : discoverers_)
    if (SameEndpoint(known, from)) return;
  if (discoverers_.size() < MaxDiscoverers) discoverers_.push_back(from);
}

bool DiscoveryResponder::SendTo(const sockaddr_in& to, const uint8_t* bytes,
                                size_t length) const {
  const ssize_t sent = sendto(own_.Get(), bytes, length, 0,
                              reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (sent != static_cast<ssize_t>(length)) {
    Warn("cannot send to %s: %s", AddressText(to).c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace scale::sim
