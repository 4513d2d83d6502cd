/*
 * Asks a session's StatusNotifierWatcher over D-Bus through short Python programs, and finds which
 * programs a Wayland test lacks. Each query starts a fresh process, reads its output to the end
 * and turns the text into a bool or a list, so nothing is kept between calls and a caller may
 * poll. The missing-program helpers build one comma-separated text, in which empty means complete.
 */
#include "e2e_wayland/SessionQueries.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

// A property of the watcher: a boolean as true/false, a list one a line.
std::string WatcherProperty(const SessionBus& bus, const std::string& property) {
  // Only the bus address is handed over, so dbus.SessionBus() reaches this session's bus.
  ChildProcess ask({"/usr/bin/python3", "-c",
                    "import dbus,sys\n"
                    "w=dbus.SessionBus().get_object('org.kde.StatusNotifierWatcher','/StatusNotifierWatcher')\n"
                    "v=w.Get('org.kde.StatusNotifierWatcher','" + property +
                        "',dbus_interface='org.freedesktop.DBus.Properties')\n"
                    "print(('true' if v else 'false') if isinstance(v, dbus.Boolean) else '\\n'.join(map(str,v)))"},
                   {"DBUS_SESSION_BUS_ADDRESS=" + bus.Address()});
  return ReadAll(ask);
}

}  // namespace

std::string ReadAll(ChildProcess& process) {
  std::string out;
  while (const auto line = process.ReadLine(5s)) out += *line + "\n";
  process.Wait(5s);
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

bool NotificationHostRegistered(const SessionBus& bus) {
  // print ends its line and ReadAll keeps the line end, hence "true\n"; a script that fails before
  // printing gives "", which counts as not registered.
  return WatcherProperty(bus, "IsStatusNotifierHostRegistered") == "true\n";
}

std::vector<std::string> NotificationItems(const SessionBus& bus) {
  return Lines(WatcherProperty(bus, "RegisteredStatusNotifierItems"));
}

void AddMissing(std::string& missing, const std::vector<std::string>& programs) {
  // The separator depends on what is there already: "" plus two absent programs gives "a, b".
  for (const std::string& program : programs)
    if (access(program.c_str(), X_OK) != 0) missing += (missing.empty() ? "" : ", ") + program;
}

std::string MissingWaylandClientPrograms() {
  std::string missing = MissingBusPrograms();
  AddMissing(missing, {"/usr/bin/Xwayland"});
  // Either architecture's plugin will do; the package is named, not the path.
  if (!std::filesystem::exists("/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so") &&
      !std::filesystem::exists("/usr/lib/aarch64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so"))
    missing += (missing.empty() ? "" : ", ") + std::string("qt6-wayland");
  return missing;
}

}  // namespace scale::testing
