/*
 * Runs a headless sway with its own runtime folder and session bus, and answers questions about
 * its windows, focus and notification area. Start brings things up in the order they depend on
 * each other: bus, runtime folder, compositor, sockets, XWayland display, then waybar if asked.
 * The socket names and display found there feed Environment and Message, on which the later calls
 * rest. Window queries pipe sway's JSON tree through a small Python reader, and notification
 * queries ask the watcher on the bus. Nothing is cached, so each call shows the state of that
 * moment.
 */
#include "e2e_wayland/Sway.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/WaitFor.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

const char* const SwayConfig =
    "output HEADLESS-1 resolution 1280x1024 position 0 0\n"
    "xwayland enable\n"
    "default_border normal\n"
    "focus_on_window_activation focus\n";

// waybar with nothing but its notification area.
const char* const WaybarConfig = R"({"layer": "top", "position": "bottom", "height": 32,
  "modules-right": ["tray"], "tray": {"icon-size": 24}})";

// Lines of the windows in sway's tree, and the focused one, from its JSON.
const char* const TreeReader = R"(
import json, sys
def walk(node):
    yield node
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        yield from walk(child)
wanted = sys.argv[1]
for node in walk(json.load(sys.stdin)):
    if node.get("type") not in ("con", "floating_con") or node.get("nodes"):
        continue
    props = node.get("window_properties") or {}
    line = "%s|%s|%s|%s" % (node.get("app_id") or "", props.get("class", ""),
                            node.get("name") or "", node.get("window") or "")
    if wanted == "all" or node.get("focused"):
        print(line)
)";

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

}  // namespace

// Everything absent is gathered in one text rather than stopping at the first, so one skipped run
// tells all there is to install. With only sway and grim absent it adds "/usr/bin/sway,
// /usr/bin/grim".
std::string MissingWaylandPrograms() {
  std::string missing = MissingBusPrograms();
  for (const char* program : {"/usr/bin/sway", "/usr/bin/swaymsg", "/usr/bin/Xwayland",
                              "/usr/bin/waybar", "/usr/bin/grim", "/usr/bin/unshare"})
    if (access(program, X_OK) != 0) missing += (missing.empty() ? "" : ", ") + std::string(program);
  if (!std::filesystem::exists("/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so") &&
      !std::filesystem::exists("/usr/lib/aarch64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so"))
    missing += (missing.empty() ? "" : ", ") + std::string("qt6-wayland");
  return missing;
}

std::unique_ptr<Sway> Sway::Start(bool notificationArea, std::string& error) {
  // Owned from the start, so each early return below also ends whatever was already started.
  std::unique_ptr<Sway> sway(new Sway);
  if (!(sway->bus_ = SessionBus::Start(error))) return nullptr;
  sway->runtime_ = sway->dir_.File("runtime");
  // A runtime folder has to be open to its owner alone, hence 0700.
  mkdir(sway->runtime_.c_str(), 0700);
  const std::string config = sway->dir_.File("sway.conf");
  // The temporary stream closes at the end of this statement, so the file is complete before sway
  // reads it.
  std::ofstream(config) << SwayConfig;
  // unshare gives sway the user id 1000 inside the namespace while its files still belong to the
  // test's user outside. The headless back end and the pixman renderer need no screen and no GPU,
  // and WLR_LIBINPUT_NO_DEVICES lets it start without input devices. The empty display variables
  // name no outer desktop.
  sway->sway_.emplace(
      std::vector<std::string>{"/usr/bin/unshare", "--user", "--map-user=1000", "--map-group=1000",
                               "/usr/bin/sway", "-c", config},
      std::vector<std::string>{"XDG_RUNTIME_DIR=" + sway->runtime_, "WLR_BACKENDS=headless",
                               "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman",
                               "DBUS_SESSION_BUS_ADDRESS=" + sway->bus_->Address(),
                               "WAYLAND_DISPLAY=", "DISPLAY="});
  // sway chooses both socket names itself, so they are found by looking in the folder. A
  // "wayland-1.lock" lies beside "wayland-1" and must not be taken for the socket. Both names are
  // needed before going on: one for swaymsg, the other for the clients.
  const auto socketFound = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(sway->runtime_)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("sway-ipc.", 0) == 0) sway->socket_ = entry.path().string();
      if (name.rfind("wayland-", 0) == 0 && name.find(".lock") == std::string::npos)
        sway->wayland_ = name;
    }
    return !sway->socket_.empty() && !sway->wayland_.empty();
  };
  if (!WaitFor(socketFound, 10s, 50ms)) {
    error = "sway did not come up: " + sway->sway_->Stderr();
    return nullptr;
  }
  // XWayland's display, as sway gives it to the programs it starts.
  const std::string displayFile = sway->dir_.File("display");
  // Only programs sway starts are told the display, so one of them writes it down. It writes to a
  // ".part" file and renames it, so once the final name exists its content is whole. Message needs
  // socket_, so this can't come before the search above.
  sway->Message({"exec", "printf %s \"$DISPLAY\" > " + displayFile + ".part && mv " + displayFile +
                             ".part " + displayFile});
  if (!WaitFor([&] { return std::filesystem::exists(displayFile); }, 10s, 50ms)) {
    error = "sway started no program: " + sway->sway_->Stderr();
    return nullptr;
  }
  std::getline(std::ifstream(displayFile), sway->xDisplay_);
  // An empty file means the shell ran but had no DISPLAY, unlike the timeout above, where nothing
  // ran.
  if (sway->xDisplay_.empty()) {
    error = "sway has no XWayland display";
    return nullptr;
  }
  if (notificationArea && !sway->StartNotificationArea(error)) return nullptr;
  return sway;
}

Sway::~Sway() {
  // waybar is a client of sway, so it ends while its compositor still runs. The bus and the folder
  // outlast both, being members declared before them.
  waybar_.reset();
  sway_.reset();
}

bool Sway::StartNotificationArea(std::string& error) {
  const std::string config = dir_.File("waybar.json");
  std::ofstream(config) << WaybarConfig;
  // Without DISPLAY waybar has only the Wayland socket to connect to.
  waybar_.emplace(std::vector<std::string>{"/usr/bin/waybar", "-c", config},
                  Environment(false));
  // A running process is not enough: items need a registered host. Until the watcher answers, the
  // query prints something other than "true\n" and is asked again.
  if (WaitFor([&] { return Query("host") == "true\n"; }, 10s, 100ms)) return true;
  error = "waybar did not come up as a StatusNotifier host: " + waybar_->Stderr();
  return false;
}

std::vector<std::string> Sway::Environment(bool withX) const {
  // Without X, DISPLAY is passed empty rather than left out, so the program is given no X server
  // to use.
  return {"XDG_RUNTIME_DIR=" + runtime_, "WAYLAND_DISPLAY=" + wayland_,
          "DBUS_SESSION_BUS_ADDRESS=" + bus_->Address(), "XDG_SESSION_TYPE=wayland",
          "XDG_CURRENT_DESKTOP=sway", "SWAYSOCK=" + socket_,
          "DISPLAY=" + (withX ? xDisplay_ : std::string())};
}

std::string Sway::Message(const std::vector<std::string>& arguments) const {
  // The socket is named outright, so swaymsg needs no SWAYSOCK from the test's environment.
  std::vector<std::string> argv{"/usr/bin/swaymsg", "-s", socket_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildProcess swaymsg(argv);
  return ReadAll(swaymsg);
}

std::string Sway::Query(const char* what) const {
  // The watcher's properties, as the host and the items see them.
  const std::string property =
      std::string(what) == "host" ? "IsStatusNotifierHostRegistered" : "RegisteredStatusNotifierItems";
  ChildProcess ask({"/usr/bin/python3", "-c",
                    "import dbus,sys\n"
                    "w=dbus.SessionBus().get_object('org.kde.StatusNotifierWatcher','/StatusNotifierWatcher')\n"
                    "v=w.Get('org.kde.StatusNotifierWatcher','" + property +
                        "',dbus_interface='org.freedesktop.DBus.Properties')\n"
                    "print(('true' if v else 'false') if isinstance(v, dbus.Boolean) else '\\n'.join(map(str,v)))"},
                   {"DBUS_SESSION_BUS_ADDRESS=" + bus_->Address()});
  return ReadAll(ask);
}

// The reader keeps only containers without children and prints the one marked as focused. A native
// window with app_id scale.KeyTarget and title "key target" gives "scale.KeyTarget||key target|";
// an X11 window has an empty first field, with its class and X window id filled in. "" means no
// window has the focus, as on an empty workspace.
std::string Sway::Focused() const {
  ChildProcess reader({"/usr/bin/python3", "-c", TreeReader, "focused"});
  reader.Write(Message({"-t", "get_tree"}));
  // json.load reads until the end of its input, so without this the reader would wait and print
  // nothing.
  reader.CloseStdin();
  const std::vector<std::string> lines = Lines(ReadAll(reader));
  return lines.empty() ? "" : lines.front();
}

// Even a window without app_id, class, title or X id counts: its line is "|||", which Lines keeps
// because it isn't empty.
std::vector<std::string> Sway::Windows() const {
  ChildProcess reader({"/usr/bin/python3", "-c", TreeReader, "all"});
  reader.Write(Message({"-t", "get_tree"}));
  reader.CloseStdin();
  return Lines(ReadAll(reader));
}

std::vector<std::string> Sway::NotificationItems() const { return Lines(Query("items")); }

bool Sway::Shot(const std::string& file) const {
  // grim is a Wayland client and finds the compositor by the runtime folder and WAYLAND_DISPLAY;
  // its exit code tells whether the picture was made.
  ChildProcess grim({"/usr/bin/grim", file}, Environment(false));
  return grim.Wait(10s) == 0;
}

}  // namespace scale::testing
