#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/scale-sim/SimMode.h"

namespace scale::sim {

// A descriptor that closes itself.
class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  ~OwnedFd();
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.Release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  int Get() const { return fd_; }
  int Release();

 private:
  int fd_;
};

// A UDP socket with SO_REUSEADDR, non-blocking, bound to address:port; so
// that several simulators on several addresses can share a port.
std::optional<OwnedFd> BoundSocket(int type, in_addr address, uint16_t port, std::string& error);
std::string AddressText(const sockaddr_in& address);

// The UDP side of a network scale: answers every DiscoveryRequest with a
// ScaleAnswer of its device type, from its own address to the sender, and
// remembers who discovered it. Bound to a single address, it also listens on
// the broadcast address of the port, since a socket bound to one address does
// not see broadcasts.
class DiscoveryResponder {
 public:
  static std::optional<DiscoveryResponder> Open(in_addr address, uint16_t port,
                                                uint16_t deviceType, std::string& error);

  void AddWaits(std::vector<pollfd>& waits) const;
  size_t WaitCount() const { return broadcast_.Get() >= 0 ? 2 : 1; }
  // Takes the datagrams that came; answers them unless `answering` is false.
  void Serve(const pollfd* waits, bool answering);
  // Everyone who discovered this scale, each once, first first.
  const std::vector<sockaddr_in>& Discoverers() const { return discoverers_; }
  bool SendTo(const sockaddr_in& to, const uint8_t* bytes, size_t length) const;

 private:
  DiscoveryResponder(OwnedFd own, OwnedFd broadcast, uint16_t deviceType)
      : own_(std::move(own)), broadcast_(std::move(broadcast)), deviceType_(deviceType) {}
  void Receive(int fd, bool answering);

  OwnedFd own_;
  OwnedFd broadcast_;
  uint16_t deviceType_;
  std::vector<sockaddr_in> discoverers_;
};

}  // namespace scale::sim
