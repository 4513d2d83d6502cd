#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/EngineState.h"

namespace scale::testing {

// A D-Bus session bus of the test's own (dbus-daemon), and on it, when
// asked, the tests' remote desktop portal (tests/keyboard/fake_portal.py).
class SessionBus {
 public:
  // nullptr, with the reason in error, when the daemon does not come up.
  static std::unique_ptr<SessionBus> Start(std::string& error);
  const std::string& Address() const { return address_; }
  // The portal with those options (--version N, --refuse, --devices N);
  // false with the reason when it does not come up.
  bool StartPortal(const std::vector<std::string>& options, std::string& error);
  // The lines the portal wrote since the last call, after "ready".
  std::vector<std::string> PortalSaid();
  // Waits until the portal has written a line that starts with `prefix`.
  bool WaitForPortal(const std::string& prefix);

 private:
  SessionBus() = default;
  TempDir dir_;
  std::optional<ChildProcess> daemon_;
  std::optional<ChildProcess> portal_;
  std::string address_;
  size_t taken_ = 0;
};

// The programs this needs; "" when all are there, else what is missing.
std::string MissingBusPrograms();

}  // namespace scale::testing
