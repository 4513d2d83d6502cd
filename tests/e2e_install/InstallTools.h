#pragma once
#include <chrono>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "e2e_network/PrivateNetwork.h"

namespace scale::testing {

// What a finished command left: its exit status (-1 when it ran past its
// time), its stdout and its stderr.
struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};
CommandResult RunCommand(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnvironment = {},
                         std::chrono::seconds limit = std::chrono::seconds(120));

// The tool's full path, found in the usual folders of programs; "" when missing.
std::string FindTool(const std::string& name);

// Skips a test whose tool is missing outside ./test, which installs them;
// under CI it fails instead.
#define REQUIRE_TOOL(path, name)                                                    \
  const std::string path = ::scale::testing::FindTool(name);                        \
  if (path.empty()) {                                                               \
    if (std::getenv("CI")) FAIL() << name << " is not installed";                   \
    GTEST_SKIP() << name << " is not installed; ./test installs it";                \
  }

// The paths of the regular files and links under `root`, relative to it.
std::set<std::string> FilesUnder(const std::string& root);

// Width and height from a PNG file's header; {0, 0} when it is not a PNG.
std::pair<int, int> PngSize(const std::string& path);

// The text of a file, whole.
std::string FileText(const std::string& path);

// Whether the text has that line, whole.
bool HasLine(const std::string& text, const std::string& line);

// The value of a key in the [Desktop Entry] group of a desktop file; "" when missing.
std::string DesktopEntryValue(const std::string& path, const std::string& key);

// The sizes of the icon in the hicolor theme.
inline constexpr int IconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// The files an installation holds, relative to the root of the tree it
// makes: `usr` is "" for a prefix of its own (which then also holds etc/),
// "usr/" for the package (whose etc/ is /etc). A build without a window has
// no module, menu entries, icons nor metadata.
std::set<std::string> InstalledFiles(const std::string& usr);

// Runs the installed scale-display from `bin` the way a user runs an
// installed program: the bin folder read-only, as an ordinary user (nobody
// when the tests run as root) with a home folder of its own under
// `scratch`, on the private network where the installed scale-sim plays a
// registrar at 10.77.0.2. Expects it to find the registrar, to keep running,
// to end with status 0 at SIGTERM, and to have kept its settings and log in
// the user's XDG folders, not beside itself; then, with a window wanted, to
// run its window from the installed module. `bin` lies under `scratch`.
void ExpectInstalledDisplayRuns(const PrivateNetwork& network, const std::string& bin,
                                const std::string& scratch);

}  // namespace scale::testing
