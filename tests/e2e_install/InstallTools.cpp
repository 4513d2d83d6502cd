/*
 * Helpers for checking an installed tree: they run commands under a time limit, read files in the
 * few formats the tests need, and list the files an installation must hold. The readers answer a
 * missing file with an empty or zero value, so callers see a failed comparison, not an exception.
 * The last function starts the simulator, then the display as an ordinary user, once headless and
 * once with its window if built with one. It watches the window run through /proc and looks at the
 * settings only after both runs have ended.
 */
#include "e2e_install/InstallTools.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/IniFile.h"
#include "support/ChildProcess.h"
#include "support/WaitFor.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Whether the process has that file mapped.
bool MapsFile(pid_t pid, const std::string& path) {
  // Each line of maps ends with the mapped file's path, so the end of the line is compared. The
  // kernel lists resolved paths, so `path` must be free of links and "..". If the process is gone,
  // the file does not open and the answer is false.
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.size() > path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0)
      return true;
  return false;
}

// Whether the main thread of the process has the signal blocked (SigBlk).
bool BlocksSignal(pid_t pid, int signal) {
  // SigBlk is a hexadecimal mask in which signal n has bit n - 1. SIGTERM is 15, so a mask of 4000
  // shifted right by 14 gives 1: blocked. std::stoull skips the tab after the colon.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigBlk:", 0) == 0)
      return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  return false;
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnvironment,
                         std::chrono::seconds limit) {
  ChildProcess command(argv, extraEnvironment);
  // A command that reads its input meets the end at once instead of waiting for the limit.
  command.CloseStdin();
  CommandResult result;
  const auto end = std::chrono::steady_clock::now() + limit;
  // Read stdout to its end, so that a talkative command never blocks on it.
  while (std::chrono::steady_clock::now() < end) {
    // Worked out anew for each line, so the limit covers the whole run and not each line
    // separately.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    const std::optional<std::string> line = command.ReadLine(left);
    if (!line) break;
    result.out += *line + "\n";
  }
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  // At least 100 ms, even when the time is used up or `left` is negative, so a command that closed
  // its output at the last moment can still report its status.
  result.status = command.Wait(std::max(left, std::chrono::milliseconds(100)));
  result.err = command.Stderr();
  return result;
}

// PATH is not consulted, so tools in the sbin folders are found even for a user whose PATH lacks
// them. The first folder that has the tool wins.
std::string FindTool(const std::string& name) {
  for (const char* folder : {"/usr/bin", "/usr/sbin", "/bin", "/sbin", "/usr/local/bin"}) {
    const std::string path = std::string(folder) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

std::set<std::string> FilesUnder(const std::string& root) {
  std::set<std::string> files;
  // Folders themselves are not listed, so an empty one goes unnoticed. A missing root throws.
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (!entry.is_directory() || entry.is_symlink())
      files.insert(fs::relative(entry.path(), root).string());
  return files;
}

std::pair<int, int> PngSize(const std::string& path) {
  // The signature, then the IHDR chunk: length, type, width, height.
  unsigned char header[24] = {};
  std::ifstream in(path, std::ios::binary);
  // A file shorter than 24 bytes puts the stream in a failed state, which the test below turns
  // into {0, 0}.
  in.read(reinterpret_cast<char*>(header), sizeof header);
  static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (!in || !std::equal(std::begin(signature), std::end(signature), header) ||
      std::string(reinterpret_cast<char*>(header + 12), 4) != "IHDR")
    return {0, 0};
  const auto number = [&](int at) {
    // PNG numbers are big-endian: the bytes 00 00 01 00 give 1 << 8, which is 256.
    return header[at] << 24 | header[at + 1] << 16 | header[at + 2] << 8 | header[at + 3];
  };
  return {number(16), number(20)};
}

// A file that cannot be opened gives "", the same as an empty one.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The comparison is exact: an extra space at the end of the line makes it a different one.
bool HasLine(const std::string& text, const std::string& line) {
  std::istringstream lines(text);
  for (std::string candidate; std::getline(lines, candidate);)
    if (candidate == line) return true;
  return false;
}

std::string DesktopEntryValue(const std::string& path, const std::string& key) {
  std::istringstream lines(FileText(path));
  bool inEntry = false;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] == '[') {
      // Each group header switches this on or off, so a key of the same name in another group is
      // passed over.
      inEntry = line == "[Desktop Entry]";
    } else if (inEntry && line.rfind(key + "=", 0) == 0) {
      // The match includes the =, so asking for "Name" does not return the value of "Name[ru]".
      // The first match wins.
      return line.substr(key.size() + 1);
    }
  }
  return "";
}

std::set<std::string> InstalledFiles(const std::string& usr) {
  // `usr` is simply put in front, so it must be empty or end with a slash.
  std::set<std::string> files{
      usr + "bin/scale-display",
      usr + "bin/scale-sim",
      usr + "share/doc/scale-display/copyright",
      usr + "share/doc/scale-display/changelog.gz",
      usr + "share/man/man1/scale-display.1.gz",
      usr + "share/man/man1/scale-sim.1.gz",
      usr + "lib/systemd/user/scale-display.service",
      usr + "lib/udev/rules.d/70-scale-display.rules",
  };
  if (!SCALE_WINDOW) return files;
  // The autostart entry is listed without `usr`: in the package it lies in etc/ at the root,
  // beside usr/ and not below it.
  files.insert({
      usr + SCALE_WINDOW_MODULE_DIR "/" SCALE_WINDOW_MODULE,
      usr + "share/applications/scale-display.desktop",
      usr + "share/metainfo/" SCALE_METAINFO_ID ".metainfo.xml",
      "etc/xdg/autostart/scale-display.desktop",
  });
  for (int size : IconSizes)
    files.insert(usr + "share/icons/hicolor/" + std::to_string(size) + "x" +
                 std::to_string(size) + "/apps/scale-display.png");
  return files;
}

void ExpectInstalledDisplayRuns(const PrivateNetwork& network, const std::string& bin,
                                const std::string& scratch) {
  // Permission bits do not stop root from writing, so the read-only folder would prove nothing
  // unless the display gives up root first.
  const bool root = geteuid() == 0;
  std::vector<std::string> asUser;
  if (root) {
    const std::string setpriv = FindTool("setpriv");
    ASSERT_FALSE(setpriv.empty()) << "setpriv (util-linux) is not installed";
    asUser = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  }
  // The user reaches the programs, and owns a home of its own.
  ASSERT_EQ(chmod(scratch.c_str(), 0755), 0);
  const std::string home = scratch + "/home";
  fs::create_directories(home);
  if (root) {
    ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
  }
  // These are not created here, so the display has to make them. Their names differ from the
  // default .config, which lets the check at the end tell whether the variables were followed.
  const std::string config = home + "/config", data = home + "/data";

  ChildProcess scale(network.OnScaleSide(
      {bin + "/scale-sim", "--registrar", "--bind", "10.77.0.2", "--port", "5001"}));
  // Waiting for this line keeps the display from starting before the simulator has announced its
  // address.
  ASSERT_EQ(scale.ReadLine(5s), "10.77.0.2:5001") << scale.Stderr();

  // Read-only, as /usr/bin is to a user.
  ASSERT_EQ(chmod(bin.c_str(), 0555), 0);
  std::vector<std::string> argv = asUser;
  argv.insert(argv.end(), {bin + "/scale-display", "--headless"});
  {
    // The block ends this run before the window run starts with the same home folder.
    ChildProcess display(network.OnDisplaySide(argv),
                         {"LC_ALL=ru_RU.UTF-8", "HOME=" + home, "XDG_CONFIG_HOME=" + config,
                          "XDG_DATA_HOME=" + data, "SCALE_DISPLAY_HOME=", "DISPLAY=",
                          "WAYLAND_DISPLAY="});
    EXPECT_TRUE(
        display.WaitForLine("ListBox_IP_Addr\t010 . 077 . 000 . 002  - Reg", 10s))
        << display.Stderr();
    // Here -1 is the good result: the program was still running after a second.
    EXPECT_EQ(display.Wait(1s), -1) << "ended early: " << display.Stderr();
    EXPECT_EQ(display.Stop(SIGTERM, 5s), 0) << display.Stderr();
  }
  // With a window wanted it finds the installed module, wherever the tree
  // lies, and runs the window (offscreen: no display is needed for that).
  if (SCALE_WINDOW) {
    argv.pop_back();  // --headless
    // Resolved because `bin` + "/../" would never match the paths in /proc that MapsFile compares
    // with.
    const std::string module = fs::weakly_canonical(
        bin + "/../" SCALE_WINDOW_MODULE_DIR "/" SCALE_WINDOW_MODULE).string();
    ChildProcess window(network.OnDisplaySide(argv),
                        {"LC_ALL=ru_RU.UTF-8", "HOME=" + home, "XDG_CONFIG_HOME=" + config,
                         "XDG_DATA_HOME=" + data, "SCALE_DISPLAY_HOME=", "DISPLAY=",
                         "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=offscreen"});
    EXPECT_TRUE(WaitFor([&] { return MapsFile(window.Pid(), module); }, 10s))
        << module << " not loaded: " << window.Stderr();
    // Stopped once the window takes SIGTERM as closing (it blocks it then).
    EXPECT_TRUE(WaitFor([&] { return BlocksSignal(window.Pid(), SIGTERM); }, 10s));
    EXPECT_EQ(window.Stop(SIGTERM, 5s), 0) << window.Stderr();
    // A run that fell back to no window could end with status 0 too, so its message must be
    // absent.
    EXPECT_EQ(window.Stderr().find("running without a window"), std::string::npos)
        << window.Stderr();
  }
  // Removing files from a folder needs write permission on it, so an ordinary user could not clear
  // the tree otherwise. The checks since the folder became read-only are EXPECT ones, because a
  // failed ASSERT would return before this line.
  chmod(bin.c_str(), 0755);

  // No serial port for this user: it chose Ethernet and saved the choice.
  IniFile settings(config + "/scale-display/scale-display.ini");
  EXPECT_EQ(settings.Read("Base", "COM_Port"), "5");
  EXPECT_TRUE(fs::is_directory(data + "/scale-display"));
  EXPECT_FALSE(fs::exists(home + "/.config")) << "XDG_CONFIG_HOME was not followed";
  for (const char* beside : {"/scale-display.ini", "/scale-display.txt"})
    EXPECT_FALSE(fs::exists(bin + beside)) << bin + beside;
}

}  // namespace scale::testing
