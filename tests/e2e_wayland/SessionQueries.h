#pragma once
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/SessionBus.h"

namespace scale::testing {

// What a program printed until it ended (or went quiet for 5 s).
std::string ReadAll(ChildProcess& process);
// The non-empty lines of a text.
std::vector<std::string> Lines(const std::string& text);

// The session's StatusNotifierWatcher, as the notification area and its
// items see it: whether a host (the notification area) is registered, and
// the items it shows.
bool NotificationHostRegistered(const SessionBus& bus);
std::vector<std::string> NotificationItems(const SessionBus& bus);

// What every Wayland desktop of these tests needs beside its compositor:
// the session bus, XWayland and Qt's Wayland plugin; "" when all are there.
std::string MissingWaylandClientPrograms();
// Adds to `missing` each of the programs that is not there.
void AddMissing(std::string& missing, const std::vector<std::string>& programs);

}  // namespace scale::testing
