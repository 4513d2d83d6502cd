/*
 * Runs a private D-Bus daemon and, on request, a Python portal connected to it. Start must come
 * first, since the address the daemon prints is what StartPortal hands to the portal in its
 * environment. PortalSaid and WaitForPortal then share one mark, the number of portal lines
 * already reported. On destruction the members go in reverse order: the portal, the daemon, then
 * the folder with the configuration.
 */
#include "support/SessionBus.h"

#include <unistd.h>

#include <chrono>
#include <fstream>

namespace scale::testing {

using namespace std::chrono_literals;

std::string MissingBusPrograms() {
  std::string missing;
  if (access("/usr/bin/dbus-daemon", X_OK) != 0) missing = "dbus-daemon (Debian package dbus-daemon)";
  // Tries the imports in the same interpreter that StartPortal runs; an exit status other than 0
  // counts as missing.
  if (ChildProcess({"/usr/bin/python3", "-c", "import dbus, dbus.mainloop.glib, gi"}).Wait(10s) != 0)
    missing += std::string(missing.empty() ? "" : ", ") + "python3-dbus and python3-gi";
  return missing;
}

// A session bus that starts no service by itself: the machine's own portal
// and the like would otherwise answer the tests.
const char* const BusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

std::unique_ptr<SessionBus> SessionBus::Start(std::string& error) {
  std::unique_ptr<SessionBus> bus(new SessionBus);
  const std::string config = bus->dir_.File("bus.conf");
  // The temporary stream is destroyed at the end of this statement, which writes the file out and
  // closes it before the daemon starts.
  std::ofstream(config) << BusConfig;
  bus->daemon_.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + config,
                                                "--nofork", "--nopidfile", "--print-address"});
  const std::optional<std::string> address = bus->daemon_->ReadLine(10s);
  if (!address || address->empty()) {
    error = "dbus-daemon did not come up: " + bus->daemon_->Stderr();
    return nullptr;
  }
  bus->address_ = *address;
  return bus;
}

bool SessionBus::StartPortal(const std::vector<std::string>& options, std::string& error) {
  std::vector<std::string> argv{"/usr/bin/python3", SCALE_SOURCE_DIR "/tests/keyboard/fake_portal.py"};
  argv.insert(argv.end(), options.begin(), options.end());
  portal_.emplace(argv, std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + address_});
  if (portal_->WaitForLine("ready", 10s)) {
    // Counts "ready" and whatever came before it as reported, so PortalSaid begins with the lines
    // after it.
    taken_ = portal_->Lines().size();
    return true;
  }
  error = "the portal did not come up: " + portal_->Stderr();
  return false;
}

std::vector<std::string> SessionBus::PortalSaid() {
  if (!portal_) return {};
  // Reads on until 100 ms pass without a line, so each call takes at least that long.
  while (portal_->ReadLine(100ms)) {
  }
  const std::vector<std::string>& lines = portal_->Lines();
  // With 1 line reported and 3 present, the lines at index 1 and 2 are returned and the mark moves
  // to 3.
  std::vector<std::string> said(lines.begin() + static_cast<long>(taken_), lines.end());
  taken_ = lines.size();
  return said;
}

bool SessionBus::WaitForPortal(const std::string& prefix) {
  if (!portal_) return false;
  const auto seen = [&] {
    // Looks only at lines not yet reported and leaves the mark alone, so PortalSaid still returns
    // the line found here.
    for (size_t i = taken_; i < portal_->Lines().size(); ++i)
      if (portal_->Lines()[i].rfind(prefix, 0) == 0) return true;
    return false;
  };
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!seen() && std::chrono::steady_clock::now() < end) portal_->ReadLine(100ms);
  // Looks once more, because the last read may have brought the line just as the time ran out.
  return seen();
}

}  // namespace scale::testing
