/*
 * Checks what `cmake --install` leaves behind: a new install goes into a temporary prefix before
 * each fixture test, so no test relies on another's tree. The tests compare the file list, hand
 * the entries, metadata, manual pages and unit to the system's own checkers through RunCommand,
 * and parse the udev rules with ParseUdevRule. Checks that need a tool look for it first. The
 * parser is itself tried on faulty rules, and the last test runs the installed display on a
 * private network.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "e2e_install/InstallTools.h"
#include "e2e_install/UdevRules.h"
#include "support/EngineState.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The menu entries, the icons and the metadata are the window's.
#define REQUIRE_WINDOW() \
  if (!SCALE_WINDOW) GTEST_SKIP() << "built without a window: no menu entries nor metadata"

// `cmake --install` of this build into a prefix of its own, as into
// /usr/local.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The install command inherits this mask, so folders it creates get mode 0755. The last test
    // may run the display as another user, who must be able to pass through them.
    umask(022);  // as an administrator's shell has it
    const CommandResult install =
        RunCommand({SCALE_CMAKE, "--install", SCALE_BUILD_DIR, "--prefix", prefix});
    // A fatal failure in SetUp keeps the test body from running, so the tests can take the
    // installed tree for granted.
    ASSERT_EQ(install.status, 0) << install.out << install.err;
  }
  std::string Path(const std::string& relative) const { return prefix + "/" + relative; }

  // Must stay declared before prefix: members are initialised in order of declaration, and prefix
  // is made from this one.
  TempDir scratch;
  const std::string prefix = scratch.File("prefix");
};

TEST_F(InstallTest, ProgramsMenuEntryIconsAndSwitchedOffExtrasAreInPlace) {
  // The two sets must be equal, so a file installed without being listed in InstalledFiles fails
  // just as a missing one does. The "" stands for a prefix that holds etc/ too.
  EXPECT_EQ(FilesUnder(prefix), InstalledFiles(""));
  if (SCALE_WINDOW) {
    for (int size : IconSizes) {
      const std::string icon = Path("share/icons/hicolor/" + std::to_string(size) + "x" +
                                    std::to_string(size) + "/apps/scale-display.png");
      // PngSize gives {0, 0} for a missing or damaged file, so this also covers the icon's
      // existence. For size 48 the path ends in 48x48/apps/scale-display.png and the result must
      // be {48, 48}.
      EXPECT_EQ(PngSize(icon), std::make_pair(size, size)) << icon;
    }
  }
  for (const char* program : {"bin/scale-display", "bin/scale-sim"})
    EXPECT_EQ(access(Path(program).c_str(), X_OK), 0) << program;
}

TEST_F(InstallTest, DesktopEntriesAreValidAndNameWhatWasInstalled) {
  REQUIRE_WINDOW();
  REQUIRE_TOOL(validator, "desktop-file-validate");
  const std::string menu = Path("share/applications/scale-display.desktop");
  const std::string autostart = Path("etc/xdg/autostart/scale-display.desktop");
  // The whole Exec value is taken as a file name under bin, so an entry that gained arguments
  // would fail here although the validator accepts it.
  for (const std::string& entry : {menu, autostart}) {
    const CommandResult check = RunCommand({validator, entry});
    EXPECT_EQ(check.status, 0) << entry;
    // The validator can print warnings and still end with status 0; any output at all fails the
    // test.
    EXPECT_EQ(check.out + check.err, "") << entry;
    // Found on PATH, as the menu starts it, and with an icon of the theme.
    EXPECT_TRUE(fs::exists(Path("bin/" + DesktopEntryValue(entry, "Exec")))) << entry;
    // Icon has to be a bare theme name: the folder for each size and the .png ending are added
    // below, so a path or a name with an ending would not be found.
    const std::string icon = DesktopEntryValue(entry, "Icon");
    EXPECT_FALSE(icon.empty()) << entry;
    for (int size : IconSizes)
      EXPECT_TRUE(fs::exists(Path("share/icons/hicolor/" + std::to_string(size) + "x" +
                                  std::to_string(size) + "/apps/" + icon + ".png")))
          << entry << " at " << size;
  }
  EXPECT_EQ(DesktopEntryValue(menu, "Name[ru]"), "Весы TORVEL");
  EXPECT_EQ(DesktopEntryValue(menu, "Terminal"), "false");
}

TEST_F(InstallTest, MetainfoIsValidWithOrWithoutAWebSiteAndNamesTheMenuEntry) {
  REQUIRE_WINDOW();
  REQUIRE_TOOL(appstreamcli, "appstreamcli");
  // As installed, without a web site: validate-tree also finds the desktop
  // entry the metadata launches among the installed ones.
  const CommandResult tree = RunCommand({appstreamcli, "validate-tree", "--no-net", prefix});
  EXPECT_EQ(tree.status, 0) << tree.out << tree.err;
  // Status 0 alone would not show that the file was looked at, so its name must appear in the
  // report.
  EXPECT_NE(tree.out.find(SCALE_METAINFO_ID ".metainfo.xml"), std::string::npos) << tree.out;

  // As a build given the project's site and the screenshot's address makes it.
  const std::string withSite = scratch.File(SCALE_METAINFO_ID ".metainfo.xml");
  // CMake takes the -D definitions into account for a script only when they come before -P, so the
  // order of these arguments matters.
  const CommandResult make = RunCommand(
      {SCALE_CMAKE, "-DTEMPLATE=" SCALE_SOURCE_DIR "/data/scale-display.metainfo.xml.in",
       "-DCHANGELOG=" SCALE_SOURCE_DIR "/CHANGELOG.md", "-DMETAINFO_ID=" SCALE_METAINFO_ID,
       "-DLICENSE_ID=MIT", "-DHOMEPAGE=https://scales.example/display",
       "-DSCREENSHOT=https://scales.example/display/window.png", "-DOUTPUT=" + withSite, "-P",
       SCALE_SOURCE_DIR "/cmake/MakeMetainfo.cmake"});
  ASSERT_EQ(make.status, 0) << make.out << make.err;
  const std::string text = FileText(withSite);
  EXPECT_NE(text.find(">https://scales.example/display/window.png</image>"), std::string::npos)
      << text;
  // The markup around the address is part of the search, so the address must stand in the homepage
  // element and not merely somewhere in the text.
  EXPECT_NE(text.find("<url type=\"homepage\">https://scales.example/display</url>"),
            std::string::npos)
      << text;
  const CommandResult check = RunCommand({appstreamcli, "validate", "--no-net", withSite});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

TEST_F(InstallTest, ManualPagesShowTheSummaryEveryOptionOfHelpAndTheExamples) {
  REQUIRE_TOOL(man, "man");
  struct Page {
    std::string program, summary;
    std::vector<std::string> sections;  // beside NAME, SYNOPSIS, DESCRIPTION
  };
  // The summary must match the NAME line of the page word for word, and each section title must
  // fill a line of its own.
  const Page pages[] = {
      {"scale-display", "weight display for TORVEL weighing scales",
       {"ENVIRONMENT", "FILES", "EXAMPLES", "SEE ALSO"}},
      {"scale-sim", "simulated TORVEL scale for trying and testing the display",
       {"EXAMPLES", "SEE ALSO"}},
  };
  for (const auto& [program, summary, sections] : pages) {
    // Unhyphenated and unjustified, so that each option stays one word.
    const CommandResult page = RunCommand({man, "--warnings", "--nh", "--nj", "-l",
                                           Path("share/man/man1/" + program + ".1.gz")},
                                          {"LC_ALL=C", "MANWIDTH=200"});
    EXPECT_EQ(page.status, 0) << page.err;
    // With --warnings, formatting problems are reported on stderr while the status may stay 0, so
    // stderr has to be empty as well.
    EXPECT_EQ(page.err, "") << program;
    EXPECT_NE(page.out.find("\n       " + program + " - " + summary + "\n"), std::string::npos)
        << page.out;
    for (const std::string& section : sections)
      EXPECT_NE(page.out.find("\n" + section + "\n"), std::string::npos) << program << " " << section;

    const CommandResult help = RunCommand({Path("bin/" + program), "--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    // Each option of --help heads an entry of the page.
    static const std::regex optionLine(R"(^ {1,10}(-\S.*?)(  |$))");
    std::istringstream lines(help.out);
    int options = 0;
    for (std::string line; std::getline(lines, line);) {
      std::smatch option;
      if (!std::regex_search(line, option, optionLine)) continue;
      ++options;
      // Seven spaces are the indent at which the page's entries begin. Only the start of the line
      // is compared, so the page may add text after the option.
      EXPECT_NE(page.out.find("\n       " + option[1].str()), std::string::npos)
          << program << ": " << option[1] << "\n" << page.out;
    }
    // Without a minimum, a change in the layout of --help that the pattern no longer matches would
    // leave the loop with nothing to check, and the test would pass.
    EXPECT_GE(options, 6) << help.out;
  }
}

TEST_F(InstallTest, AutostartEntryIsOffUntilCopiedWithoutItsHiddenLine) {
  REQUIRE_WINDOW();
  REQUIRE_TOOL(validator, "desktop-file-validate");
  const std::string installed = Path("etc/xdg/autostart/scale-display.desktop");
  EXPECT_EQ(DesktopEntryValue(installed, "Hidden"), "true");

  // A user's copy in ~/.config/autostart, the Hidden line left out.
  const std::string copy = scratch.File("scale-display.desktop");
  {
    std::istringstream lines(FileText(installed));
    // The enclosing block closes this stream, so the copy is completely written before it is read
    // and validated below.
    std::ofstream out(copy);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("Hidden=", 0) != 0) out << line << '\n';
  }
  EXPECT_EQ(DesktopEntryValue(copy, "Hidden"), "");
  const CommandResult check = RunCommand({validator, copy});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out + check.err, "");
  // Once enabled, autostart must launch the same command as the menu entry.
  EXPECT_EQ(DesktopEntryValue(copy, "Exec"),
            DesktopEntryValue(Path("share/applications/scale-display.desktop"), "Exec"));
}

TEST_F(InstallTest, UserServiceVerifiesAndStartsTheInstalledProgramHeadless) {
  REQUIRE_TOOL(analyze, "systemd-analyze");
  const std::string unit = Path("lib/systemd/user/scale-display.service");
  // The line holds the full path under this test's prefix, so the unit has to follow the prefix
  // given at install time, not one fixed when the build was configured.
  EXPECT_TRUE(HasLine(FileText(unit), "ExecStart=" + Path("bin/scale-display") + " --headless"))
      << FileText(unit);

  // The user manager's checks, command included, without a user session.
  const std::string runtime = scratch.File("runtime");
  fs::create_directory(runtime);
  // The runtime folder of a user session is meant to be accessible to its owner alone, hence 0700.
  chmod(runtime.c_str(), 0700);
  const CommandResult verify = RunCommand({analyze, "--user", "--man=no", "verify", unit},
                                          {"XDG_RUNTIME_DIR=" + runtime});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  // systemd-analyze may also report on other units of the system; only messages that name this one
  // count.
  EXPECT_EQ(verify.err.find("scale-display.service"), std::string::npos) << verify.err;
}

// Returns the first pair with that key and attribute, or null. Without an attribute argument only
// pairs that have none match, so a search for "ENV" does not find ENV{x}. The pointer leads into
// the rule's vector and holds only while that vector is unchanged.
const UdevPair* FindPair(const std::vector<UdevPair>& rule, const std::string& key,
                         const std::string& attribute = "") {
  const auto found = std::find_if(rule.begin(), rule.end(), [&](const UdevPair& pair) {
    return pair.Key == key && pair.Attribute == attribute;
  });
  return found == rule.end() ? nullptr : &*found;
}

TEST_F(InstallTest, UdevRulesGiveTheSeatUinputAndShowHowToKeepModemManagerOff) {
  // udev orders rules files by name, whichever folder they lie in, so a string comparison is
  // enough: "70-" sorts before "73-" at the second character.
  const std::string path = Path("lib/udev/rules.d/70-scale-display.rules");
  // uaccess only works when tagged before 73-seat-late.rules applies it, and
  // ModemManager reads the ignore flag from 80-mm-candidate.rules on.
  EXPECT_LT(fs::path(path).filename().string(), "73-seat-late.rules");
  const std::string text = FileText(path);

  std::vector<std::vector<UdevPair>> rules;
  for (const std::string& line : UdevRuleLines(text)) {
    std::string whyNot;
    const auto rule = ParseUdevRule(line, whyNot);
    ASSERT_TRUE(rule) << line << ": " << whyNot;
    EXPECT_TRUE(std::any_of(rule->begin(), rule->end(), [](auto& p) { return p.IsMatch(); }))
        << "applies to every device: " << line;
    rules.push_back(*rule);
  }
  // Older versions of udevadm have no verify command, and asking for its help then fails. In that
  // case the check by ParseUdevRule above is the only one.
  const std::string udevadm = FindTool("udevadm");
  if (!udevadm.empty() && RunCommand({udevadm, "verify", "--help"}).status == 0) {
    const CommandResult verify = RunCommand({udevadm, "verify", path});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  }

  const auto uinput = std::find_if(rules.begin(), rules.end(), [](auto& rule) {
    const UdevPair* kernel = FindPair(rule, "KERNEL");
    return kernel && kernel->Value == "uinput" && kernel->Operator == "==";
  });
  // Fatal, because the iterator is dereferenced next; the same goes for the pointers from FindPair
  // below, which are null for a missing key.
  ASSERT_NE(uinput, rules.end()) << text;
  const UdevPair* subsystem = FindPair(*uinput, "SUBSYSTEM");
  const UdevPair* tag = FindPair(*uinput, "TAG");
  const UdevPair* options = FindPair(*uinput, "OPTIONS");
  ASSERT_TRUE(subsystem && tag && options) << text;
  EXPECT_EQ(subsystem->Value, "misc");
  // Added to the tags and options, never replacing those of other rules.
  EXPECT_EQ(tag->Operator + tag->Value, "+=uaccess");
  EXPECT_EQ(options->Operator + options->Value, "+=static_node=uinput");

  // The example for an adapter is off, and a valid rule once uncommented.
  std::istringstream lines(text);
  std::vector<UdevPair> example;
  for (std::string line; std::getline(lines, line);) {
    // Three signs pick the example out of the comments: a leading #, the name of the flag, and an
    // == that sets a rule apart from prose. If several lines qualify, the last one is kept.
    if (line.rfind("#", 0) != 0 || line.find("ID_MM_DEVICE_IGNORE") == std::string::npos ||
        line.find("==") == std::string::npos)
      continue;
    std::string whyNot;
    const auto rule = ParseUdevRule(line.substr(1), whyNot);
    ASSERT_TRUE(rule) << line << ": " << whyNot;
    example = *rule;
  }
  ASSERT_FALSE(example.empty()) << "no commented example rule for an adapter";
  // Both ids must be compared with ==, so that uncommenting the example affects one model of
  // adapter and not every device of its vendor.
  for (const char* attribute : {"idVendor", "idProduct"}) {
    const UdevPair* id = FindPair(example, "ATTRS", attribute);
    ASSERT_TRUE(id) << attribute;
    EXPECT_EQ(id->Operator, "==");
  }
  const UdevPair* ignore = FindPair(example, "ENV", "ID_MM_DEVICE_IGNORE");
  ASSERT_TRUE(ignore);
  EXPECT_EQ(ignore->Operator + ignore->Value, "=1");
}

// The checker above stands in for udevadm verify: it must refuse the usual slips.
TEST(UdevRuleCheckTest, RefusesWhatUdevWouldReject) {
  std::string whyNot;
  // A good rule has to pass first; otherwise a parser that refused everything would satisfy the
  // loop below.
  ASSERT_TRUE(ParseUdevRule(R"(KERNEL=="uinput", TAG+="uaccess")", whyNot)) << whyNot;
  for (const char* wrong : {
           R"(KERNEL="uinput", TAG+="uaccess")",               // assigns a match-only key
           R"(KERNEL=="uinput", MODE=="0660")",                // matches an assign-only key
           R"(ATTRS{idVendor}=="0403", ENV="1")",              // ENV without its name
           R"(KERNEL{x}=="uinput", TAG+="uaccess")",           // an attribute where none goes
           R"(KERNEL=="uinput" TAG+="uaccess")",               // no comma
           R"(KERNEL==uinput, TAG+="uaccess")",                // value not quoted
           R"(KERNEL=="uinput, TAG+="uaccess)",                // quote left open
           R"(KERNAL=="uinput", TAG+="uaccess")",              // misspelt key
           R"(KERNEL=="uinput", OPTIONS+="static_node")",      // a static node without a name
           R"(KERNEL=="uinput", OPTIONS+="statik_node=uinput")",
       }) {
    // Cleared for each rule, so that a reason left over from the previous one cannot pass for this
    // one's.
    whyNot.clear();
    EXPECT_FALSE(ParseUdevRule(wrong, whyNot)) << wrong;
    EXPECT_FALSE(whyNot.empty()) << wrong;
  }
}

TEST_F(InstallTest, InstalledDisplayRunsFromAReadOnlyFolderWithTheUsersFolders) {
  MAKE_PRIVATE_NETWORK_OR_SKIP(network, {});
  // The prefix lies inside the scratch folder, as this call requires: it opens that folder to
  // other users and puts the home folder there.
  ExpectInstalledDisplayRuns(*network, Path("bin"), scratch.Path());
}

}  // namespace
}  // namespace scale::testing
