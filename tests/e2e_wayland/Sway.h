#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/EngineState.h"
#include "support/SessionBus.h"

namespace scale::testing {

// A Wayland desktop of the test's own: sway on its headless back end
// (1280 x 1024, no input devices) with XWayland, a session bus, and, when
// asked, waybar as its notification area (a StatusNotifier host). sway
// refuses to run as root, so it runs as an ordinary user of a user
// namespace of its own, mapped to the test's.
class Sway {
 public:
  static std::unique_ptr<Sway> Start(bool notificationArea, std::string& error);
  ~Sway();
  Sway(const Sway&) = delete;
  Sway& operator=(const Sway&) = delete;

  // The notification area comes up now; false with the reason.
  bool StartNotificationArea(std::string& error);

  // The environment of a program of this session: WAYLAND_DISPLAY, the
  // runtime folder and the bus, and DISPLAY (XWayland) when asked.
  std::vector<std::string> Environment(bool withX) const;
  const std::string& XDisplay() const { return xDisplay_; }
  const SessionBus& Bus() const { return *bus_; }

  // swaymsg with these arguments; what it printed.
  std::string Message(const std::vector<std::string>& arguments) const;
  // The window sway gives the keyboard focus, as "app_id|class|title|X window".
  std::string Focused() const;
  // Every window sway manages, one such line each.
  std::vector<std::string> Windows() const;
  // The StatusNotifier items the notification area shows.
  std::vector<std::string> NotificationItems() const;
  // A picture of the output (grim), as PNG in that file; false when none.
  bool Shot(const std::string& file) const;

 private:
  Sway() = default;
  std::string Query(const char* program) const;

  TempDir dir_;
  std::unique_ptr<SessionBus> bus_;
  std::optional<ChildProcess> sway_;
  std::optional<ChildProcess> waybar_;
  std::string runtime_, socket_, wayland_, xDisplay_;
};

// The programs this needs; "" when all are there, else what is missing.
std::string MissingWaylandPrograms();

}  // namespace scale::testing
