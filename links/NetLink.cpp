#include "links/NetLink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "base/SettingKeys.h"
#include "base/Trace.h"
#include "links/ExchangePause.h"

namespace scale {

std::atomic<int32_t> NetPort{setting::IpPort.Default};
std::atomic<bool> NetPortBound{false};
std::atomic<uint32_t> SelectedAddress{0};

namespace {

constexpr auto StreamIdleWait = std::chrono::milliseconds(100);

// The scales that answered the discovery since the UDP socket opened.
struct ScaleTable {
  std::array<ScaleEntry, MaxScales> slots{};
  int32_t count = 0;  // filled slots, which come first
};

// The sockets and what goes with them, all under linkMutex.
struct LinkState {
  int udpSocket = -1;
  int tcpSocket = -1;
  uint32_t tcpConnection = 0;  // number of the stream socket; each TcpOpen adds 1
  sockaddr_in tcpPeer{};       // where the stream socket was connected, for the trace
  uint16_t broadcastPort = 0;
  uint32_t broadcastAddress = INADDR_BROADCAST;
  ScaleTable scales;
  LinkFailure portBindFailure;
};

// Every socket call happens under this lock, so neither thread can use a
// descriptor the other is closing or one that has been reused since. The
// sockets are non-blocking, so each call is short; the idle wait of
// TcpReceive happens outside it. Taken after the integration hub's lock
// (its reading asks for the chosen scale); the trace's lock is taken
// inside it, and no other.
std::mutex linkMutex;
LinkState netLink;

uint16_t PortBits() { return static_cast<uint16_t>(NetPort.load() & 0xFFFF); }

sockaddr_in InternetAddress(uint32_t hostAddress, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(hostAddress);
  address.sin_port = htons(port);
  return address;
}

bool Bind(int socket, uint16_t port) {
  const sockaddr_in address = InternetAddress(INADDR_ANY, port);
  return bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Readable while a datagram or stream bytes wait, or while the exchange is
// hurried: the idle wait of TcpReceive ends as soon as something comes, so a
// burst of datagrams is taken as it arrives instead of overflowing the
// socket's queue during a blind pause. The sockets join it when they open
// and leave it when they close; the wait itself touches no socket.
int TrafficWatch() {
  static const int watch = [] {
    const int made = epoll_create1(EPOLL_CLOEXEC);
    epoll_event hurried{};
    hurried.events = EPOLLIN;
    if (made >= 0 && epoll_ctl(made, EPOLL_CTL_ADD, HurryDescriptor(), &hurried) != 0) {
      close(made);
      return -1;
    }
    return made;
  }();
  return watch;
}

void Watch(int socket) {
  if (socket < 0 || TrafficWatch() < 0) return;
  epoll_event readable{};
  readable.events = EPOLLIN;
  epoll_ctl(TrafficWatch(), EPOLL_CTL_ADD, socket, &readable);
}

void Unwatch(int socket) {
  if (socket >= 0 && TrafficWatch() >= 0) epoll_ctl(TrafficWatch(), EPOLL_CTL_DEL, socket, nullptr);
}

void WaitForTraffic(std::chrono::milliseconds period) {
  if (TrafficWatch() < 0) {
    PauseExchange(period);
    return;
  }
  epoll_event ready[4];
  epoll_wait(TrafficWatch(), ready, 4, static_cast<int>(period.count()));
}

void CloseLocked(int& socket) {
  if (socket < 0) return;
  Unwatch(socket);
  close(socket);
  socket = -1;
}

ScaleEntry SlotLocked(int index) {
  if (index < 0 || index >= MaxScales) return {};
  return netLink.scales.slots[static_cast<size_t>(index)];
}

ScaleEntry ChosenLocked() {
  const uint32_t chosen = SelectedAddress.load();
  if (chosen == 0) return {};
  for (const ScaleEntry& slot : netLink.scales.slots)
    if (slot.Address == chosen) return slot;
  return {};
}

bool TcpOpenLocked() {
  // A stream socket still open is closed first: the two threads may both
  // reopen it, and neither may leave a descriptor behind.
  CloseLocked(netLink.tcpSocket);
  ++netLink.tcpConnection;
  // Only to a scale that answered: an address the network does not know
  // now may be another device's by the time it is tried.
  const uint32_t peer = ChosenLocked().Address;
  if (peer == 0) return false;
  netLink.tcpSocket = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (netLink.tcpSocket < 0) return false;
  Watch(netLink.tcpSocket);
  const sockaddr_in address = InternetAddress(peer, PortBits());
  netLink.tcpPeer = address;
  return connect(netLink.tcpSocket, reinterpret_cast<const sockaddr*>(&address),
                 sizeof address) == 0;
}

}  // namespace

bool NetOpen(LinkFailure* failure) {
  if (failure != nullptr) *failure = {};
  std::lock_guard lock(linkMutex);
  CloseLocked(netLink.udpSocket);
  netLink.portBindFailure = {};
  const uint16_t port = PortBits();
  const auto refuse = [&](const char* step, int error) {
    if (failure != nullptr) *failure = {"UDP " + std::to_string(port), step, error};
    return false;
  };
  netLink.udpSocket = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
  if (netLink.udpSocket < 0) return refuse("socket", errno);
  const int enable = 1;
  setsockopt(netLink.udpSocket, SOL_SOCKET, SO_BROADCAST, &enable, sizeof enable);

  NetPortBound = Bind(netLink.udpSocket, port);
  if (!NetPortBound) {
    netLink.portBindFailure = {"UDP " + std::to_string(port), "bind", errno};
    if (!Bind(netLink.udpSocket, 0)) {
      const int error = errno;
      CloseLocked(netLink.udpSocket);
      return refuse("bind", error);
    }
  }
  netLink.scales = {};
  // The chosen scale is in the new table only once it answers again.
  CloseLocked(netLink.tcpSocket);
  netLink.broadcastPort = port;
  Watch(netLink.udpSocket);
  return true;
}

LinkFailure NetPortBindFailure() {
  std::lock_guard lock(linkMutex);
  return netLink.portBindFailure;
}

bool NetClose() {
  std::lock_guard lock(linkMutex);
  CloseLocked(netLink.udpSocket);
  return true;
}

bool NetIsOpen() {
  std::lock_guard lock(linkMutex);
  return netLink.udpSocket >= 0;
}

int NetBroadcast(const uint8_t* bytes, size_t length) {
  std::lock_guard lock(linkMutex);
  if (netLink.udpSocket < 0) return 0;
  const sockaddr_in target = InternetAddress(netLink.broadcastAddress, netLink.broadcastPort);
  const ssize_t sent = sendto(netLink.udpSocket, bytes, length, MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&target), sizeof target);
  if (sent <= 0) return 0;
  TraceBytes(TraceChannel::Udp, TraceDirection::Sent, bytes, static_cast<size_t>(sent),
             netLink.broadcastAddress, netLink.broadcastPort);
  return static_cast<int>(sent);
}

int NetReceive(uint8_t* buffer, size_t size, uint32_t& sender) {
  std::lock_guard lock(linkMutex);
  if (netLink.udpSocket < 0) return 0;
  sockaddr_in source{};
  socklen_t sourceLength = sizeof source;
  const ssize_t received = recvfrom(netLink.udpSocket, buffer, size, MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr*>(&source), &sourceLength);
  if (received <= 0) return 0;
  sender = ntohl(source.sin_addr.s_addr);
  TraceBytes(TraceChannel::Udp, TraceDirection::Received, buffer, static_cast<size_t>(received),
             sender, ntohs(source.sin_port));
  return static_cast<int>(received);
}

bool LearnScale(uint32_t address, int32_t deviceType) {
  if (address == 0) return false;  // 0 marks a free slot
  std::lock_guard lock(linkMutex);
  for (ScaleEntry& slot : netLink.scales.slots) {
    if (slot.Address == address) return false;
    if (slot.Address != 0) continue;
    slot = {address, deviceType};
    ++netLink.scales.count;
    return true;
  }
  return false;
}

bool TcpOpen() {
  std::lock_guard lock(linkMutex);
  return TcpOpenLocked();
}

bool TcpClose() {
  std::lock_guard lock(linkMutex);
  CloseLocked(netLink.tcpSocket);
  return true;
}

bool TcpIsOpen() {
  std::lock_guard lock(linkMutex);
  return netLink.tcpSocket >= 0;
}

int TcpSend(const uint8_t* bytes, size_t length) {
  std::lock_guard lock(linkMutex);
  const ssize_t sent =
      netLink.tcpSocket < 0 ? -1 : send(netLink.tcpSocket, bytes, length, MSG_NOSIGNAL);
  if (sent > 0) {
    TraceBytes(TraceChannel::Tcp, TraceDirection::Sent, bytes, static_cast<size_t>(sent),
               ntohl(netLink.tcpPeer.sin_addr.s_addr), ntohs(netLink.tcpPeer.sin_port));
    return static_cast<int>(sent);
  }
  // Not yet connected, refused, reset or no socket: start over.
  if (sent < 0) TcpOpenLocked();
  return 0;
}

int TcpReceive(uint8_t* buffer, size_t size, uint32_t* connection) {
  {
    std::lock_guard lock(linkMutex);
    if (connection) *connection = netLink.tcpConnection;
    if (netLink.tcpSocket >= 0) {
      const ssize_t received = recv(netLink.tcpSocket, buffer, size, MSG_DONTWAIT);
      if (received > 0) {
        TraceBytes(TraceChannel::Tcp, TraceDirection::Received, buffer,
                   static_cast<size_t>(received), ntohl(netLink.tcpPeer.sin_addr.s_addr),
                   ntohs(netLink.tcpPeer.sin_port));
        return static_cast<int>(received);
      }
      // A stream that ended or failed reads as ready for ever: it must not
      // end the idle wait at once, pass after pass.
      if (received == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) Unwatch(netLink.tcpSocket);
    }
  }
  WaitForTraffic(StreamIdleWait);
  return 0;
}

ScaleEntry ScaleSlot(int index) {
  std::lock_guard lock(linkMutex);
  return SlotLocked(index);
}

ScaleEntry ChosenScale() {
  std::lock_guard lock(linkMutex);
  return ChosenLocked();
}

int32_t ScaleCount() {
  std::lock_guard lock(linkMutex);
  return netLink.scales.count;
}

std::vector<ScaleEntry> ScaleTableCopy() {
  std::lock_guard lock(linkMutex);
  return {netLink.scales.slots.begin(), netLink.scales.slots.begin() + netLink.scales.count};
}

void ResetNetLink() {
  std::lock_guard lock(linkMutex);
  CloseLocked(netLink.udpSocket);
  CloseLocked(netLink.tcpSocket);
  netLink = {};
  NetPort = setting::IpPort.Default;
  NetPortBound = false;
  SelectedAddress = 0;
}

void SetBroadcastAddress(uint32_t address) {
  std::lock_guard lock(linkMutex);
  netLink.broadcastAddress = address;
}

}  // namespace scale
