#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/EngineState.h"
#include "support/SessionBus.h"

namespace scale::testing {

// A GNOME desktop of the test's own: GNOME Shell as a headless Wayland
// compositor (one 1280 x 1024 virtual monitor, no input devices) with
// XWayland, on a session bus and a system bus of its own, in unsafe mode so
// that its scripting (org.gnome.Shell.Eval) answers the test. GNOME has no
// notification area of its own; the AppIndicator extension is one. With
// the portal, xdg-desktop-portal and its GNOME back end serve the session,
// as on a GNOME desktop.
class GnomeShell {
 public:
  struct Options {
    bool notificationArea = false;
    bool portal = false;
  };
  static std::unique_ptr<GnomeShell> Start(Options options, std::string& error);
  ~GnomeShell();
  GnomeShell(const GnomeShell&) = delete;
  GnomeShell& operator=(const GnomeShell&) = delete;

  // The AppIndicator extension comes up now; false with the reason.
  bool StartNotificationArea(std::string& error);

  // The environment of a program of this session: WAYLAND_DISPLAY, the
  // runtime folder and the bus, and DISPLAY and XAUTHORITY (XWayland) when asked.
  std::vector<std::string> Environment(bool withX) const;
  const std::string& XDisplay() const { return xDisplay_; }
  const SessionBus& Bus() const { return *bus_; }

  // The shell's JavaScript, evaluated inside it; its value as text, or
  // nothing when it threw (the error in `error`).
  std::optional<std::string> Eval(const std::string& script, std::string* error = nullptr) const;
  // The window with the keyboard focus, as "x11|class|title" or
  // "wayland|app id|title"; "" for none.
  std::string Focused() const;
  // Every window the shell has, one such line each, with "|minimised" or
  // "|shown" after it (and "|unmanaged" for a window no window manager handles).
  std::vector<std::string> Windows() const;
  bool ShowsWindow(const std::string& part) const;
  // Gives the focus to the first window whose line holds `part`, as a click
  // on it would; whether it has the focus then.
  bool Activate(const std::string& part) const;
  // Answers the remote desktop portal's question as a user does, on the
  // keyboard: allow remote interaction, then Share. False with the reason.
  bool AllowRemoteDesktop(std::string& error) const;
  // The StatusNotifier items the notification area shows.
  std::vector<std::string> NotificationItems() const;
  // A picture of the monitor, as PNG in that file (the shell's own
  // screenshot call); false when none.
  bool Shot(const std::string& file) const;

 private:
  GnomeShell() = default;
  // A program of the session with its output appended to a log file (a
  // pipe nobody reads would stop it once full).
  void StartLogged(std::optional<ChildProcess>& into, const std::vector<std::string>& argv,
                   const std::string& log) const;
  bool PressKeys(const std::vector<std::string>& keys) const;

  TempDir dir_;
  std::unique_ptr<SessionBus> systemBus_, bus_;
  std::optional<ChildProcess> shell_, portalBackEnd_, portal_;
  mutable std::optional<ChildProcess> eval_;
  std::string runtime_, home_, wayland_, xDisplay_, xAuthority_;
  // The test's own ("" for none), given back at the end; nothing while unchanged.
  std::optional<std::string> testXAuthority_;
};

// The programs this needs; "" when all are there, else what is missing.
std::string MissingGnomePrograms();

}  // namespace scale::testing
