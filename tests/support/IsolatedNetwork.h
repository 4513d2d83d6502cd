#pragma once
#include <string>

namespace scale::testing {

// Why this process could reach a network beyond loopback (an interface other
// than lo), or "" when it cannot. The display broadcasts when it turns to
// Ethernet, so tests that start it need a network of their own.
std::string ReachableNetworkReason();

}  // namespace scale::testing

// Skips a test that starts the display outside a private network namespace;
// under CI (which always gets one) it fails instead.
#define REQUIRE_ISOLATED_NETWORK()                                              \
  do {                                                                          \
    const std::string reason = ::scale::testing::ReachableNetworkReason();      \
    if (!reason.empty()) {                                                      \
      if (std::getenv("CI")) FAIL() << reason;                                  \
      GTEST_SKIP() << reason;                                                   \
    }                                                                           \
  } while (false)
