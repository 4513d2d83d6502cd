#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace scale::testing {

// Two network namespaces of this test alone, joined by a veth pair: the
// display's side at 10.77.0.1/24, the scales' side at 10.77.0.2/24 and any
// further addresses asked for. Whatever is sent in them, a broadcast to
// 255.255.255.255 included, never leaves them. Removed on destruction.
class PrivateNetwork {
 public:
  // The network, or nothing with the reason (no rights to make namespaces).
  static std::optional<PrivateNetwork> Make(const std::vector<std::string>& scaleAddresses,
                                            std::string& whyNot);
  ~PrivateNetwork();
  PrivateNetwork(PrivateNetwork&& other) noexcept;
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(PrivateNetwork&&) = delete;

  // A command line that runs argv on the display's side, or the scales' side.
  std::vector<std::string> OnDisplaySide(const std::vector<std::string>& argv) const;
  std::vector<std::string> OnScaleSide(const std::vector<std::string>& argv) const;
  // The scales' side as a file for setns(2), for sockets a test makes there itself.
  std::string ScaleSideFile() const;

 private:
  explicit PrivateNetwork(const std::string& id)
      : display_(id + "d"), scales_(id + "s"), veth_(id + "v0") {}
  std::string display_;
  std::string scales_;
  std::string veth_;  // the display's end of the pair
};

// 10.77.0.n as IP_Addr holds it: the first octet most significant.
constexpr int32_t PrivateAddress(uint8_t last) { return (10 << 24) | (77 << 16) | last; }

// Makes the network, or ends the test: skipped with the reason, or failed
// when CI is set (CI must run these).
#define MAKE_PRIVATE_NETWORK_OR_SKIP(network, ...)                                  \
  std::string whyNot_;                                                              \
  auto network = PrivateNetwork::Make(__VA_ARGS__, whyNot_);                        \
  if (!network) {                                                                   \
    if (std::getenv("CI")) FAIL() << "no private network under CI: " << whyNot_;    \
    GTEST_SKIP() << "cannot make network namespaces: " << whyNot_;                  \
  }

}  // namespace scale::testing
