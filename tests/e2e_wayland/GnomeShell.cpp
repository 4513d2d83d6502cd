/*
 * Brings up a headless GNOME Shell with its own buses, home and runtime folder, and lets a test
 * question and steer it. Start launches the buses, the shell, a Python evaluator and, if asked,
 * the portal and the notification area, each step waiting for what the next one needs. Nearly
 * everything afterwards goes through Eval, which sends one line of JavaScript to the evaluator and
 * reads the answer back; focus, window lists, activation and key presses are scripts built on it.
 * While the object lives, the test process's own XAUTHORITY points at the shell's.
 */
#include "e2e_wayland/GnomeShell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e_wayland/SessionQueries.h"
#include "support/WaitFor.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

const char* const AppIndicator = "ubuntu-appindicators@ubuntu.com";
const char* const EndOfAnswer = "--end--";

// Evaluates each line of stdin in the shell: "ok" or "error", the value
// (a string as it is, anything else as JSON), then the end line.
const char* const Evaluator = R"(
import dbus, json, sys
bus = dbus.SessionBus()
for line in sys.stdin:
    try:
        shell = bus.get_object("org.gnome.Shell", "/org/gnome/Shell")
        ok, value = shell.Eval(line.rstrip("\n"), dbus_interface="org.gnome.Shell")
        if ok:
            value = json.loads(value) if value else ""
            print("ok")
            print(value if isinstance(value, str) else json.dumps(value))
        else:
            print("error")
            print(value)
    except Exception as error:
        print("error")
        print(str(error).replace("\n", " "))
    print(sys.argv[1], flush=True)
)";

// Whether a name is owned on the bus.
bool NameOwned(const SessionBus& bus, const std::string& name) {
  ChildProcess ask({"/usr/bin/python3", "-c",
                    "import dbus,sys\nsys.exit(0 if dbus.SessionBus().name_has_owner(sys.argv[1]) else 1)",
                    name},
                   {"DBUS_SESSION_BUS_ADDRESS=" + bus.Address()});
  // Any exit code but 0 counts as not owned, a Python error included, so callers can simply poll
  // this.
  return ask.Wait(10s) == 0;
}

// A JavaScript string of that text.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    // Eval sends a script as a single line, so a line break inside the text becomes a space.
    quoted += c == '\n' ? ' ' : c;
  }
  return quoted + "\"";
}

// The shell's windows but its own, each as a line of Windows().
const char* const WindowLines =
    "global.get_window_actors().map(a => a.meta_window).filter(w => w.get_wm_class() !== 'Gnome-shell')"
    ".map(w => [w.get_client_type() === 1 ? 'x11' : 'wayland', w.get_wm_class() || '', w.title || '',"
    " w.is_override_redirect() ? 'unmanaged' : w.minimized ? 'minimised' : 'shown'].join('|'))";

std::string LastLines(const std::string& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  // Only the last 3000 bytes go into an error message; a log that cannot be opened gives an empty
  // text.
  return all.size() > 3000 ? all.substr(all.size() - 3000) : all;
}

}  // namespace

std::string MissingGnomePrograms() {
  std::string missing = MissingWaylandClientPrograms();
  AddMissing(missing, {"/usr/bin/gnome-shell", "/usr/libexec/xdg-desktop-portal",
                       "/usr/libexec/xdg-desktop-portal-gnome"});
  if (!std::filesystem::exists(std::string("/usr/share/gnome-shell/extensions/") + AppIndicator))
    missing += (missing.empty() ? "" : ", ") + std::string("gnome-shell-extension-appindicator");
  // The import itself is tried, because the typelib has no program whose path could be checked.
  if (ChildProcess({"/usr/bin/python3", "-c", "import gi; gi.require_version('Gtk', '4.0')"}).Wait(10s) != 0)
    missing += (missing.empty() ? "" : ", ") + std::string("gir1.2-gtk-4.0");
  return missing;
}

void GnomeShell::StartLogged(std::optional<ChildProcess>& into, const std::vector<std::string>& argv,
                             const std::string& log) const {
  // The argument after the script becomes $0, so "$@" is exactly argv. With exec the program
  // replaces the shell, and the ChildProcess then holds the program itself. The log is appended
  // to, which lets both portal programs share one file.
  std::vector<std::string> command{"/bin/sh", "-c", "exec \"$@\" >>'" + log + "' 2>&1", "sh"};
  command.insert(command.end(), argv.begin(), argv.end());
  into.emplace(command, Environment(true));
}

std::unique_ptr<GnomeShell> GnomeShell::Start(Options options, std::string& error) {
  std::unique_ptr<GnomeShell> gnome(new GnomeShell);
  // Both buses come first because Environment passes their addresses to every program started
  // later.
  if (!(gnome->systemBus_ = SessionBus::Start(error)) || !(gnome->bus_ = SessionBus::Start(error)))
    return nullptr;
  gnome->runtime_ = gnome->dir_.File("runtime");
  gnome->home_ = gnome->dir_.File("home");
  mkdir(gnome->runtime_.c_str(), 0700);
  mkdir(gnome->home_.c_str(), 0700);
  // XWayland's sockets: the shell gives up unless their folder is writable
  // by all and sticky, as X servers make it (wlroots makes it 0755).
  const mode_t umask0 = umask(0);
  // The umask would cut the mode asked for: with 022, 01777 would become 01755. It is therefore
  // zero for this one call.
  mkdir("/tmp/.X11-unix", 01777);
  umask(umask0);
  struct stat folder {};
  // mkdir changes nothing when the folder already exists, so its mode is checked separately, and
  // changed only where this user owns it, as chmod requires.
  if (stat("/tmp/.X11-unix", &folder) == 0 && folder.st_uid == getuid() &&
      (folder.st_mode & 01777) != 01777)
    chmod("/tmp/.X11-unix", 01777);
  const std::string shellLog = gnome->dir_.File("gnome-shell.log");
  gnome->StartLogged(gnome->shell_, {"/usr/bin/gnome-shell", "--headless", "--wayland",
                                     "--virtual-monitor", "1280x1024", "--unsafe-mode"},
                     shellLog);
  const auto socketFound = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(gnome->runtime_)) {
      const std::string name = entry.path().filename().string();
      // A lock file lies beside the socket, and its name must not be taken for the display's.
      if (name.rfind("wayland-", 0) == 0 && name.find(".lock") == std::string::npos)
        gnome->wayland_ = name;
    }
    return !gnome->wayland_.empty();
  };
  // The evaluator may start before the shell answers: it looks the shell up anew for each line, so
  // an early question gives an error rather than ending it.
  gnome->eval_.emplace(std::vector<std::string>{"/usr/bin/python3", "-c", Evaluator, EndOfAnswer},
                       std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + gnome->bus_->Address()});
  // Started once its start-up is over; it starts in the overview, which
  // takes the keys, and leaves it as a user does.
  const auto running = [&] { return gnome->shell_->Wait(0ms) == -1; };
  // Each of the first two waits also ends when the shell exits, so a crash is reported at once
  // rather than after 20 s; the running() check after each tells the two endings apart. An Eval
  // without a value equals no string, so polling goes on through early errors. For hide() only the
  // success of the call counts, since it may return an empty value.
  if (!WaitFor([&] { return !running() || socketFound(); }, 20s, 50ms) || !running() ||
      !WaitFor([&] { return !running() || gnome->Eval("Main.layoutManager._startingUp") == "false"; },
               20s, 100ms) ||
      !running() ||
      !gnome->Eval("Main.overview.hide()") ||
      !WaitFor([&] { return gnome->Eval("Main.overview.visible") == "false"; }, 10s, 100ms)) {
    error = "GNOME Shell did not come up: " + LastLines(shellLog);
    return nullptr;
  }
  // The shell chooses its XWayland display itself, so the name and the authority file are asked of
  // it. From here on Environment(true) hands them to the programs started next.
  gnome->xDisplay_ = gnome->Eval("GLib.getenv('DISPLAY')").value_or("");
  gnome->xAuthority_ = gnome->Eval("GLib.getenv('XAUTHORITY')").value_or("");
  if (gnome->xDisplay_.empty()) {
    error = "GNOME Shell has no XWayland display";
    return nullptr;
  }
  // The test's own X clients (the key recorder, the pop-up's place) need it too.
  const char* own = std::getenv("XAUTHORITY");
  // A value here, even an empty one, tells the destructor that the variable was changed; empty
  // means there was nothing to put back.
  gnome->testXAuthority_ = own ? own : "";
  setenv("XAUTHORITY", gnome->xAuthority_.c_str(), 1);
  if (options.portal) {
    const std::string portalLog = gnome->dir_.File("portal.log");
    gnome->StartLogged(gnome->portalBackEnd_, {"/usr/libexec/xdg-desktop-portal-gnome"}, portalLog);
    const bool backEnd = WaitFor(
        [&] { return NameOwned(*gnome->bus_, "org.freedesktop.impl.portal.desktop.gnome"); }, 15s, 100ms);
    // The portal is started only once its back end owns its name on the bus.
    if (backEnd) gnome->StartLogged(gnome->portal_, {"/usr/libexec/xdg-desktop-portal"}, portalLog);
    if (!backEnd ||
        !WaitFor([&] { return NameOwned(*gnome->bus_, "org.freedesktop.portal.Desktop"); }, 15s, 100ms)) {
      error = "the portal did not come up: " + LastLines(portalLog);
      return nullptr;
    }
  }
  if (options.notificationArea && !gnome->StartNotificationArea(error)) return nullptr;
  return gnome;
}

// If Start failed before XAUTHORITY was changed, testXAuthority_ holds no value and the
// environment is left alone. The evaluator and the portals go before the shell they talk to, and
// all of them before the buses, which are members still alive during this body.
GnomeShell::~GnomeShell() {
  if (testXAuthority_ && !testXAuthority_->empty())
    setenv("XAUTHORITY", testXAuthority_->c_str(), 1);
  else if (testXAuthority_)
    unsetenv("XAUTHORITY");
  eval_.reset();
  portal_.reset();
  portalBackEnd_.reset();
  shell_.reset();
}

bool GnomeShell::StartNotificationArea(std::string& error) {
  std::string why;
  if (!Eval("Main.extensionManager.enableExtension(" + Quoted(AppIndicator) + ")", &why)) {
    error = "the AppIndicator extension cannot be enabled: " + why;
    return false;
  }
  // Enabling the extension does not yet make it a host, so its registration on the bus is awaited.
  // On a timeout the extension's state goes into the message.
  if (WaitFor([&] { return NotificationHostRegistered(*bus_); }, 10s, 100ms)) return true;
  error = "the AppIndicator extension is no StatusNotifier host: state " +
          Eval("Main.extensionManager.lookup(" + Quoted(AppIndicator) + ").state").value_or("?");
  return false;
}

// This is also called while Start is still under way, when wayland_ and xDisplay_ are empty.
// Without X, DISPLAY and XAUTHORITY are passed as empty strings rather than left out.
std::vector<std::string> GnomeShell::Environment(bool withX) const {
  return {"XDG_RUNTIME_DIR=" + runtime_, "HOME=" + home_, "WAYLAND_DISPLAY=" + wayland_,
          "DBUS_SESSION_BUS_ADDRESS=" + (bus_ ? bus_->Address() : std::string()),
          "DBUS_SYSTEM_BUS_ADDRESS=" + (systemBus_ ? systemBus_->Address() : std::string()),
          "XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=GNOME",
          // The settings of this session live in its programs (no dconf);
          // accessibility is not asked for.
          "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1", "GTK_A11Y=none",
          "DISPLAY=" + (withX ? xDisplay_ : std::string()),
          "XAUTHORITY=" + (withX ? xAuthority_ : std::string())};
}

std::optional<std::string> GnomeShell::Eval(const std::string& script, std::string* error) const {
  std::string line = script;
  // The evaluator takes one script per line. Since line breaks become spaces, a // comment in a
  // script would swallow everything after it.
  for (char& c : line)
    if (c == '\n') c = ' ';
  eval_->Write(line + "\n");
  const std::optional<std::string> status = eval_->ReadLine(10s);
  std::string value;
  bool first = true;
  // A value may span several lines, which are joined again with line breaks until the end line
  // comes. Reading up to that line leaves the next call at the start of its own answer. A timeout
  // ends the loop as well.
  while (const auto next = eval_->ReadLine(10s)) {
    if (*next == EndOfAnswer) break;
    value += (first ? "" : "\n") + *next;
    first = false;
  }
  if (status == "ok") return value;
  if (error) *error = status ? value : "the shell's evaluator gave no answer";
  return std::nullopt;
}

std::string GnomeShell::Focused() const {
  // The result reads like "x11|class|title"; it is empty both when no window has the focus and
  // when the question fails.
  return Eval(
             "(w => w ? [w.get_client_type() === 1 ? 'x11' : 'wayland', w.get_wm_class() || '', "
             "w.title || ''].join('|') : '')(global.display.focus_window)")
      .value_or("");
}

std::vector<std::string> GnomeShell::Windows() const {
  return Lines(Eval(std::string(WindowLines) + ".join('\\n')").value_or(""));
}

bool GnomeShell::ShowsWindow(const std::string& part) const {
  for (const std::string& window : Windows())
    if (window.find(part) != std::string::npos) return true;
  return false;
}

bool GnomeShell::Activate(const std::string& part) const {
  // The index found in the text lines is used on the window list, so both must be filtered alike
  // and keep the same order.
  const std::string script = "(() => { const lines = " + std::string(WindowLines) +
                             "; const windows = global.get_window_actors().map(a => a.meta_window)"
                             ".filter(w => w.get_wm_class() !== 'Gnome-shell');"
                             " const i = lines.findIndex(l => l.includes(" + Quoted(part) + "));"
                             " if (i >= 0) Main.activateWindow(windows[i]); })()";
  // Asked again until it holds: a window that is not shown yet takes no focus.
  return WaitFor([&] {
    // The added bars let a part such as "|class|title|" match whole fields at either end. Focus is
    // read before each request, so success means the window was seen focused, not merely asked
    // for.
    if (("|" + Focused() + "|").find(part) != std::string::npos) return true;
    Eval(script);
    return false;
  }, 5s, 200ms);
}

bool GnomeShell::PressKeys(const std::vector<std::string>& keys) const {
  // A keyboard of the shell's own seat, made once: what a user's keyboard
  // would type.
  for (const std::string& chord : keys) {
    // A chord is split at each plus: "Alt_L+s" presses Alt_L, then s, and releases s, then Alt_L,
    // so the modifier is held throughout. Each event is stamped 1000 microseconds after the one
    // before. A trailing comma in the list is valid JavaScript.
    std::string names = "[";
    std::stringstream parts(chord);
    for (std::string name; std::getline(parts, name, '+');) names += Quoted(name) + ",";
    names += "]";
    const std::string script =
        "(() => { const C = imports.gi.Clutter; if (!global._testKeyboard) global._testKeyboard = "
        "C.get_default_backend().get_default_seat().create_virtual_device("
        "C.InputDeviceType.KEYBOARD_DEVICE); const k = global._testKeyboard; const names = " +
        names +
        "; let t = GLib.get_monotonic_time();"
        " for (const n of names) k.notify_keyval(t += 1000, C['KEY_' + n], C.KeyState.PRESSED);"
        " for (const n of names.reverse()) k.notify_keyval(t += 1000, C['KEY_' + n], C.KeyState.RELEASED);"
        " return 'pressed'; })()";
    // An error in the script gives no value, which also differs from "pressed", and the remaining
    // chords are not typed.
    if (Eval(script) != "pressed") return false;
    std::this_thread::sleep_for(300ms);
  }
  return true;
}

bool GnomeShell::AllowRemoteDesktop(std::string& error) const {
  // The closing bar makes the title match in full: in ShowsWindow the window's state follows it,
  // in Activate the bar added to the focus text.
  const std::string dialog = "|xdg-desktop-portal-gnome|Remote desktop|";
  if (!WaitFor([&] { return ShowsWindow(dialog); }, 15s, 100ms)) {
    error = "the portal asked nothing";
    return false;
  }
  // The first Tab reaches the switch «Allow remote interaction», which makes
  // Share (Alt+S) sensitive. Each key only while the question has the focus,
  // which a window that comes up meanwhile may take.
  for (const char* key : {"Tab", "space", "Alt_L+s"}) {
    if (("|" + Focused() + "|").find(dialog) == std::string::npos && !Activate(dialog)) {
      error = "the portal's question cannot be focused; the focus is on " + Focused();
      return false;
    }
    if (!PressKeys({key})) {
      error = "the shell's keyboard typed nothing";
      return false;
    }
  }
  // The question closing is taken as the sign that Share was accepted.
  if (WaitFor([&] { return !ShowsWindow(dialog); }, 5s, 100ms)) return true;
  error = "the portal's question is still there after Share";
  return false;
}

std::vector<std::string> GnomeShell::NotificationItems() const {
  // The qualifier is needed because inside the class the member of the same name hides the free
  // function.
  return testing::NotificationItems(*bus_);
}

bool GnomeShell::Shot(const std::string& file) const {
  ChildProcess shot({"/usr/bin/python3", "-c",
                     "import dbus,sys\n"
                     "s=dbus.SessionBus().get_object('org.gnome.Shell','/org/gnome/Shell/Screenshot')\n"
                     "ok,_=s.Screenshot(False,False,sys.argv[1],dbus_interface='org.gnome.Shell.Screenshot')\n"
                     "sys.exit(0 if ok else 1)",
                     file},
                    {"DBUS_SESSION_BUS_ADDRESS=" + bus_->Address()});
  // An exception in the script also ends Python with a non-zero code, so a refused or failed call
  // gives false.
  return shot.Wait(10s) == 0;
}

}  // namespace scale::testing
