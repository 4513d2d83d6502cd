#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "e2e_install/InstallTools.h"
#include "support/EngineState.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The Debian package: the one SCALE_PACKAGE names (CI checks the package of
// its release build so), else one CPack makes from this build folder.
class PackageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<TempDir>();
    if (const char* given = std::getenv("SCALE_PACKAGE"); given && *given) {
      package_ = fs::absolute(given).string();
      return;
    }
    if (FindTool("dpkg-shlibdeps").empty()) {
      problem_ = "dpkg-shlibdeps (dpkg-dev) is not installed; ./test installs it";
      return;
    }
    // Made with a umask that leaves files group-writable, as many
    // developers' is: the package's modes must not depend on it.
    const mode_t umaskBefore = umask(002);
    const CommandResult cpack = RunCommand({SCALE_CPACK, "-G", "DEB", "--config",
                                            SCALE_BUILD_DIR "/CPackConfig.cmake", "-B",
                                            folder_->Path()});
    umask(umaskBefore);
    for (const auto& entry : fs::directory_iterator(folder_->Path()))
      if (entry.path().extension() == ".deb") package_ = entry.path().string();
    if (cpack.status != 0 || package_.empty())
      problem_ = "cpack made no package:\n" + cpack.out + cpack.err;
  }
  static void TearDownTestSuite() { folder_.reset(); }

  void SetUp() override {
    if (problem_.empty()) return;
    if (problem_.find("not installed") != std::string::npos && !std::getenv("CI"))
      GTEST_SKIP() << problem_;
    FAIL() << problem_;
  }

  // Runs dpkg-deb with the arguments and the package last but one or last.
  static CommandResult DpkgDeb(std::vector<std::string> args) {
    args.insert(args.begin(), FindTool("dpkg-deb"));
    return RunCommand(args);
  }

  static std::unique_ptr<TempDir> folder_;
  static std::string package_;
  static std::string problem_;
  TempDir scratch;
};

std::unique_ptr<TempDir> PackageTest::folder_;
std::string PackageTest::package_;
std::string PackageTest::problem_;

// "Key: value" lines of a control file; continuation lines are left out.
std::map<std::string, std::string> ControlFields(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(": ");
    if (!line.empty() && line[0] != ' ' && colon != std::string::npos)
      fields[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return fields;
}

TEST_F(PackageTest, HoldsTheFilesUnderUsrAndEtcWithDependsFromTheLibraries) {
  // perms owner/group size date time path, one line per member
  const CommandResult listing = DpkgDeb({"-c", package_});
  ASSERT_EQ(listing.status, 0) << listing.err;
  std::set<std::string> files, inEtc;
  std::istringstream lines(listing.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string perms, owner, size, date, time, path;
    fields >> perms >> owner >> size >> date >> time >> path;
    EXPECT_EQ(owner, "root/root") << line;
    if (perms[0] != '-') continue;
    path = path.substr(2);  // "./"
    files.insert(path);
    if (path.rfind("etc/", 0) == 0) inEtc.insert("/" + path);
    if (path.rfind("usr/bin/", 0) == 0) {
      EXPECT_EQ(perms, "-rwxr-xr-x") << line;
    }
  }
  EXPECT_EQ(files, InstalledFiles("usr/"));

  const CommandResult control = DpkgDeb({"-f", package_});
  ASSERT_EQ(control.status, 0) << control.err;
  auto fields = ControlFields(control.out);
  EXPECT_EQ(fields["Package"], "scale-display");
  EXPECT_EQ(fields["Version"], SCALE_DISPLAY_VERSION);
  EXPECT_EQ(fields["Section"], "utils");
  EXPECT_NE(fields["Maintainer"].find('@'), std::string::npos) << fields["Maintainer"];
  EXPECT_FALSE(fields["Description"].empty());
  const CommandResult architecture = RunCommand({FindTool("dpkg"), "--print-architecture"});
  EXPECT_EQ(fields["Architecture"] + "\n", architecture.out);
  // Versioned as dpkg-shlibdeps writes them: worked out from the binaries;
  // Qt's translations and its Wayland plugin, and the libraries of the
  // interfaces, are loaded, not linked, so they are named by hand. A package
  // without the window needs nothing of Qt.
  const std::string depends = ", " + fields["Depends"] + ",";
  for (const char* library : {"libc6 (>= ", "libstdc++6 (>= ", "libx11-6", "libxtst6", "libdbus-1-3",
                              "libmicrohttpd12 (>= ", "libmosquitto1 (>= "})
    EXPECT_NE(depends.find(std::string(", ") + library), std::string::npos)
        << library << " missing from Depends: " << fields["Depends"];
  for (const char* library : {"libqt6core6 (>= ", "libqt6gui6 (>= ", "libqt6widgets6 (>= ",
                              "libqt6dbus6", "qt6-translations-l10n", "qt6-wayland"})
    EXPECT_EQ(depends.find(std::string(", ") + library) != std::string::npos, SCALE_WINDOW)
        << library << (SCALE_WINDOW ? " missing from" : " in") << " Depends: " << fields["Depends"];

  // What lies in /etc is the administrator's to edit: kept on upgrades.
  std::set<std::string> conffiles;
  std::istringstream listed(DpkgDeb({"-I", package_, "conffiles"}).out);
  for (std::string line; std::getline(listed, line);) conffiles.insert(line);
  EXPECT_EQ(conffiles, inEtc);

  const std::string root = scratch.File("root");
  ASSERT_EQ(DpkgDeb({"-x", package_, root}).status, 0);
  EXPECT_TRUE(HasLine(FileText(root + "/usr/lib/systemd/user/scale-display.service"),
                      "ExecStart=/usr/bin/scale-display --headless"));
}

// Debian's checker: its errors and warnings are what a distribution or an
// administrator rejects a package for.
TEST_F(PackageTest, LintianFindsNothingWrong) {
  REQUIRE_TOOL(lintian, "lintian");
  const CommandResult check =
      RunCommand({lintian, "--fail-on", "error,warning", package_}, {}, std::chrono::seconds(300));
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.out, "");
}

TEST_F(PackageTest, InstallsFromDebianAloneAndItsDisplayRuns) {
  // What apt would do with it on this system, the dependencies resolved.
  const CommandResult apt = RunCommand(
      {FindTool("apt-get"), "install", "--simulate", "-o", "Debug::NoLocking=1", package_},
      {"LC_ALL=C"});
  EXPECT_EQ(apt.status, 0) << apt.out << apt.err;
  EXPECT_NE(apt.out.find("\nInst scale-display "), std::string::npos) << apt.out;
  EXPECT_EQ(apt.out.find("\nRemv "), std::string::npos) << apt.out;

  // Where no udev runs (a container) the maintainer script does nothing and succeeds.
  const std::string control = scratch.File("control");
  ASSERT_EQ(DpkgDeb({"-e", package_, control}).status, 0);
  const std::string emptyPath = scratch.File("no-programs");
  fs::create_directory(emptyPath);
  const CommandResult postinst =
      RunCommand({"/bin/sh", control + "/postinst", "configure"}, {"PATH=" + emptyPath});
  EXPECT_EQ(postinst.status, 0) << postinst.out << postinst.err;

  const std::string root = scratch.File("root");
  ASSERT_EQ(DpkgDeb({"-x", package_, root}).status, 0);
  MAKE_PRIVATE_NETWORK_OR_SKIP(network, {});
  ExpectInstalledDisplayRuns(*network, root + "/usr/bin", scratch.Path());
}

}  // namespace
}  // namespace scale::testing
