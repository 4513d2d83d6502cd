/*
 * Checks where the program's settings and log files go. Without a home folder a file goes beside
 * the executable if that folder can be written, else into a folder named after the program below
 * the user's own. A home folder, chosen through UseProgramHome or given in SCALE_DISPLAY_HOME,
 * takes both files instead. The choice lasts for the whole process, so tests that make one end
 * with UseProgramHome("") to clear it for the others.
 */
#include "base/ProgramFiles.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "settings/ScopedVariable.h"
#include "support/EngineState.h"

namespace scale {
namespace {

using testing::ScopedVariable;
using testing::TempDir;

TEST(ProgramFilesTest, ExtensionIsReplacedOrAdded) {
  // Only a dot within the last name, and not at its start, begins an extension. The dots of
  // scale.d and .scale therefore stay, and scale.tar.gz loses just .gz.
  const struct {
    const char* executable;
    const char* expected;
  } cases[] = {
      {"/opt/scale/scale-display", "/opt/scale/scale-display.ini"},
      {"/opt/scale/scale.exe", "/opt/scale/scale.ini"},
      {"/opt/scale.d/scale-display", "/opt/scale.d/scale-display.ini"},
      {"/opt/scale/.scale", "/opt/scale/.scale.ini"},
      {"/opt/scale/scale.tar.gz", "/opt/scale/scale.tar.ini"},
      {"scale-display", "scale-display.ini"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithExtension(c.executable, "ini"), c.expected);
}

TEST(ProgramFilesTest, UserFolderTakesAnAbsoluteXdgFolderElseOneInHome) {
  ScopedVariable home("HOME", "/home/weigher");
  {
    ScopedVariable xdg("XDG_CONFIG_HOME", "/srv/config");
    EXPECT_EQ(UserFolder("XDG_CONFIG_HOME", ".config"), "/srv/config");
  }
  {
    // A relative folder is passed over, with the same result as for the unset variable below.
    ScopedVariable xdg("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(UserFolder("XDG_CONFIG_HOME", ".config"), "/home/weigher/.config");
  }
  ScopedVariable xdg("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(UserFolder("XDG_DATA_HOME", ".local/share"), "/home/weigher/.local/share");
}

TEST(ProgramFilesTest, FileGoesBesideTheExecutableWhenItsFolderIsWritable) {
  TempDir dir;
  const std::string user = dir.File("user");
  EXPECT_EQ(ProgramFilePath(dir.File("scale-display"), "ini", user), dir.File("scale-display.ini"));
  // The user's folder is not made as long as it is not needed; the next call creates it.
  EXPECT_FALSE(std::filesystem::exists(user));

  // A folder that cannot be written (here: one that does not exist).
  const std::string fallback = ProgramFilePath("/nonexistent/scale/scale-display", "txt", user);
  EXPECT_EQ(fallback, user + "/scale-display/scale-display.txt");
  EXPECT_TRUE(std::filesystem::is_directory(user + "/scale-display"));

  // Nowhere else to go: beside the executable all the same.
  EXPECT_EQ(ProgramFilePath("/nonexistent/scale/scale-display", "txt", ""),
            "/nonexistent/scale/scale-display.txt");
}

TEST(ProgramFilesTest, ThisExecutablesFilesAreNamedAfterIt) {
  ScopedVariable noHome("SCALE_DISPLAY_HOME", nullptr);
  const std::string executable = ExecutablePath();
  // This name has no dot, so the extension is simply appended, as the two checks below expect.
  EXPECT_EQ(std::filesystem::path(executable).filename(), "test_settings");
  EXPECT_EQ(SettingsFilePath(), executable + ".ini");
  EXPECT_EQ(LogFilePath(), executable + ".txt");
}

// A home folder takes both files, whatever the executable's folder allows;
// the chosen one wins over the environment's.
TEST(ProgramFilesTest, HomeFolderHoldsBothFilesAndIsMadeWhenMissing) {
  TempDir dir;
  const std::string fromEnvironment = dir.File("scales/left");
  const std::string chosen = dir.File("right");
  const struct {
    const char* what;
    const char* variable;
    std::string choice;
    std::string home;
  } cases[] = {
      {"environment", fromEnvironment.c_str(), "", fromEnvironment},
      {"choice over the environment", fromEnvironment.c_str(), chosen, chosen},
      {"choice alone", nullptr, chosen, chosen},
      {"empty variable", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both folders go before each case, so the is_directory check proves that this case made its
    // own.
    std::filesystem::remove_all(fromEnvironment);
    std::filesystem::remove_all(chosen);
    ScopedVariable home("SCALE_DISPLAY_HOME", c.variable);
    ASSERT_TRUE(UseProgramHome(c.choice));
    EXPECT_EQ(ProgramHome(), c.home);
    if (c.home.empty()) {
      EXPECT_EQ(SettingsFilePath(), ExecutablePath() + ".ini");
      EXPECT_EQ(LogFilePath(), ExecutablePath() + ".txt");
      continue;
    }
    // Files in a home folder are called scale-display, whatever the executable is called; here
    // that is test_settings.
    EXPECT_EQ(SettingsFilePath(), c.home + "/scale-display.ini");
    EXPECT_EQ(LogFilePath(), c.home + "/scale-display.txt");
    EXPECT_TRUE(std::filesystem::is_directory(c.home));
  }
  ASSERT_TRUE(UseProgramHome(""));
}

TEST(ProgramFilesTest, RelativeHomeIsTakenFromTheWorkingFolder) {
  TempDir dir;
  const std::filesystem::path working = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  // The "." and the last slash must be gone from the result: scales/left below the working folder.
  ScopedVariable home("SCALE_DISPLAY_HOME", "scales/./left/");
  const std::string fromEnvironment = ProgramHome();
  ASSERT_TRUE(UseProgramHome("right"));
  const std::string chosen = ProgramHome();
  // The chosen home was made absolute when it was set, so asking again from another folder below
  // must give the same path. Going back also keeps later tests unaffected.
  std::filesystem::current_path(working);

  EXPECT_EQ(fromEnvironment, dir.File("scales/left"));
  EXPECT_EQ(chosen, dir.File("right"));
  EXPECT_EQ(ProgramHome(), chosen) << "the working folder may change later";
  ASSERT_TRUE(UseProgramHome(""));
}

TEST(ProgramFilesTest, HomeThatCannotBeMadeIsRefusedAndChangesNothing) {
  TempDir dir;
  ScopedVariable home("SCALE_DISPLAY_HOME", nullptr);
  const std::string file = dir.File("a-file");
  // A plain file can neither serve as the home nor hold one, which gives the two different reasons
  // checked below.
  std::ofstream(file) << "x";
  std::string whyNot;
  EXPECT_FALSE(UseProgramHome(file, &whyNot));
  EXPECT_EQ(whyNot, file + " is not a folder");
  EXPECT_FALSE(UseProgramHome(file + "/inside", &whyNot));
  EXPECT_EQ(whyNot, "cannot make the folder " + file + "/inside: Not a directory");
  EXPECT_EQ(ProgramHome(), "");
}

}  // namespace
}  // namespace scale
