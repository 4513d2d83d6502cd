#include "base/ProgramFiles.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>

#include "support/EngineState.h"

namespace scale {
namespace {

using testing::TempDir;

TEST(ProgramFilesTest, ExtensionIsReplacedOrAdded) {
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

// Sets an environment variable for one test and puts it back afterwards.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ProgramFilesTest, UserFolderTakesAnAbsoluteXdgFolderElseOneInHome) {
  ScopedVariable home("HOME", "/home/weigher");
  {
    ScopedVariable xdg("XDG_CONFIG_HOME", "/srv/config");
    EXPECT_EQ(UserFolder("XDG_CONFIG_HOME", ".config"), "/srv/config");
  }
  {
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
  const std::string executable = ExecutablePath();
  EXPECT_EQ(std::filesystem::path(executable).filename(), "test_settings");
  EXPECT_EQ(SettingsFilePath(), executable + ".ini");
  EXPECT_EQ(LogFilePath(), executable + ".txt");
}

}  // namespace
}  // namespace scale
