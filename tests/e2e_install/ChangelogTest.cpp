#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "e2e_install/InstallTools.h"
#include "support/EngineState.h"

namespace scale::testing {
namespace {

// The package's changelog, made by the build from a CHANGELOG.md.
class ChangelogTest : public ::testing::Test {
 protected:
  CommandResult Make(const std::string& markdown, const std::string& version) {
    std::ofstream(scratch.File("CHANGELOG.md")) << markdown;
    return RunCommand({SCALE_CMAKE, "-DCHANGELOG=" + scratch.File("CHANGELOG.md"),
                       "-DPACKAGE=scale-display", "-DVERSION=" + version,
                       "-DMAINTAINER=Shop IT <it@shop.example>", "-DOUTPUT=" + Output(), "-P",
                       SCALE_SOURCE_DIR "/cmake/MakeDebianChangelog.cmake"});
  }
  std::string Output() const { return scratch.File("changelog.gz"); }

  TempDir scratch;
};

TEST_F(ChangelogTest, ReleasesBecomeDebianEntriesWithTheirTextKept) {
  REQUIRE_TOOL(parse, "dpkg-parsechangelog");
  const CommandResult make = Make(
      "# Changes\n\nWhat changed - see [the README](README.md).\n\n"
      "## 1.1.0 (2026-12-20)\n\n"
      "- Keys: F12; then [Tab or\n  Enter], as chosen\n- Faster\n\n"
      "## 1.0.0 (2026-12-15)\n\n- First release\n",
      "1.1.0");
  ASSERT_EQ(make.status, 0) << make.out << make.err;
  // Compressed as Debian wants it: at the highest level, without the
  // file's name or time (gzip's header, RFC 1952).
  const std::string packed = FileText(Output());
  ASSERT_GE(packed.size(), 10u);
  EXPECT_EQ(packed[3] & 0x08, 0) << "holds a file name";
  EXPECT_EQ(packed.substr(4, 4), std::string(4, '\0')) << "holds a time";
  EXPECT_EQ(packed[8], 2) << "not compressed at the highest level";
  const CommandResult unpacked = RunCommand({FindTool("gzip"), "-dc", Output()});
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;
  EXPECT_EQ(unpacked.out,
            "scale-display (1.1.0) unstable; urgency=medium\n\n"
            "  * Keys: F12; then [Tab or\n    Enter], as chosen\n"
            "  * Faster\n\n"
            " -- Shop IT <it@shop.example>  Sun, 20 Dec 2026 00:00:00 +0000\n\n"
            "scale-display (1.0.0) unstable; urgency=medium\n\n"
            "  * First release\n\n"
            " -- Shop IT <it@shop.example>  Tue, 15 Dec 2026 00:00:00 +0000\n");
  std::ofstream(scratch.File("changelog")) << unpacked.out;
  const CommandResult parsed = RunCommand({parse, "-l", scratch.File("changelog"), "--all"});
  EXPECT_EQ(parsed.status, 0) << parsed.err;
  EXPECT_EQ(parsed.err, "");
  EXPECT_TRUE(HasLine(parsed.out, "Version: 1.1.0")) << parsed.out;
}

TEST_F(ChangelogTest, RefusesWhatWouldMakeAWrongChangelog) {
  struct Case {
    const char* markdown;
    const char* version;
    const char* says;
  };
  const Case cases[] = {
      {"## 1.0.0 (2026-12-15)\n- First\n", "1.0.1", "the newest release is 1.0.0"},
      {"## 1.0.0\n- First\n", "1.0.0", "a release heading is"},
      {"## 1.0.0 (2026-13-40)\n- First\n", "1.0.0", "is no date"},
      {"## 1.0.0 (2026-12-15)\n\n## 0.9.0 (2026-12-01)\n- First\n", "1.0.0",
       "release 1.0.0 lists no change"},
      {"## 1.0.0 (2026-12-15)\nFixed things\n", "1.0.0", "neither an item"},
      {"## 1.0.0 (2026-12-15)\n- First\n## 1.0.0 (2026-12-01)\n- Again\n", "1.0.0",
       "release 1.0.0 is there twice"},
      {"# Changes\n\nNothing yet.\n", "1.0.0", "no release"},
  };
  for (const Case& wrong : cases) {
    const CommandResult make = Make(wrong.markdown, wrong.version);
    EXPECT_NE(make.status, 0) << wrong.markdown;
    // CMake wraps its messages.
    const std::string said = std::regex_replace(make.err, std::regex("\\s+"), " ");
    EXPECT_NE(said.find(wrong.says), std::string::npos) << wrong.markdown << said;
    EXPECT_FALSE(std::filesystem::exists(Output())) << wrong.markdown;
  }
}

}  // namespace
}  // namespace scale::testing
