#include "base/Settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/ProgramFiles.h"
#include "engine/Connection.h"
#include "engine/EngineReset.h"
#include "engine/MainWindowFields.h"
#include "links/NetLink.h"
#include "settings/FileBytes.h"
#include "support/OrdinaryUser.h"
#include "settings/ScopedVariable.h"
#include "support/EngineState.h"

namespace scale {
namespace {

using testing::ReadBytes;
using testing::ScopedVariable;
using testing::TempDir;
using testing::WriteBytes;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngine();
    SetSettingsFileName(path);
  }
  TempDir dir;
  std::string path = dir.File("scale-display.ini");
};

TEST_F(SettingsTest, ReadSettingConvertsTheValueText) {
  const struct {
    const char* text;
    int32_t expected;
  } cases[] = {
      {" 3", 3},
      {"x3", 0},  // not a number: 0, not the default
      {"", 1},    // empty: the default
      {"12abc", 12},
      {"+7", 7},
      {"-40", -40},
      {"4294967256", -40},
      {"4294967295", -1},
      {"4294967296", 0},            // wraps around at 32 bits
      {"99999999999", 1215752191},  // 99999999999 mod 2^32
      {"--5", 0},
      {"- 5", 0},
      // 32 characters: the 32nd, a 7, is cut off.
      {"00000000000000000000000000000427", 42},
  };
  for (const auto& c : cases) {
    WriteBytes(path, std::string("[Base]\r\nCOM_Port=") + c.text + "\r\n");
    EXPECT_EQ(ReadSetting("Base", "COM_Port", 1), c.expected) << '"' << c.text << '"';
  }
}

TEST_F(SettingsTest, NoSettingsFileGivesTheDefaultOfEveryKey) {
  SlaceDlg().PortNo = 9;
  SlaceDlg().KeyPause = 99;
  NetPort = 1;
  SelectedAddress = 1;
  ReadStartupSettings();
  const MainWindowFields& window = SlaceDlg();
  EXPECT_FALSE(window.LabelOff);
  EXPECT_EQ(window.PortNo, 1);
  EXPECT_EQ(SelectedAddress, 0u);
  EXPECT_EQ(NetPort, 5001);
  EXPECT_EQ(window.EmulKey, 0);
  EXPECT_EQ(window.EDisplayOn, 0);
  EXPECT_EQ(window.EDisplayTop, 0);
  EXPECT_EQ(window.EDisplayLeft, 0);
  EXPECT_EQ(window.KeyPause, 10);
  EXPECT_FALSE(std::filesystem::exists(path)) << "reading creates no file";
}

TEST_F(SettingsTest, WriteSettingStoresUnsignedDecimalThatReadsBackSigned) {
  const struct {
    int32_t value;
    const char* text;
  } cases[] = {
      {-40, "4294967256"},
      {-1, "4294967295"},
      {0, "0"},
      {2147483647, "2147483647"},
      {-2147483647 - 1, "2147483648"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteSetting("Base", "IP_Addr", c.value));
    EXPECT_EQ(ReadBytes(path), std::string("[Base]\r\nIP_Addr=") + c.text + "\r\n");
    EXPECT_EQ(ReadSetting("Base", "IP_Addr", 7), c.value);
  }
}

TEST_F(SettingsTest, FailedWriteReturnsFalseAndKeepsTheOldValue) {
  ASSERT_TRUE(WriteSetting("Base", "COM_Port", 3));
  // The settings file's place taken by a folder: nothing can be written there.
  const std::string folder = dir.File("folder.ini");
  std::filesystem::create_directory(folder);
  SetSettingsFileName(folder);
  EXPECT_FALSE(WriteSetting("Base", "COM_Port", 4));
  EXPECT_EQ(ReadSetting("Base", "COM_Port", 1), 1);
  SetSettingsFileName(path);
  EXPECT_EQ(ReadSetting("Base", "COM_Port", 1), 3);
  EXPECT_EQ(SettingsFileName(), path);
}

// An installation folder and a user's folder for its settings.
class SettingsPlaceTest : public SettingsTest {
 protected:
  std::string install = dir.File("opt");
  std::string executable = install + "/scale-display";
  std::string beside = install + "/scale-display.ini";
  std::string userFolder = dir.File("config");
  std::string userFile = userFolder + "/scale-display/scale-display.ini";
};

TEST_F(SettingsPlaceTest, WritableFolderKeepsTheOnlySettingsBesideTheExecutable) {
  std::filesystem::create_directories(userFolder + "/scale-display");
  WriteBytes(userFile, "[Base]\r\nCOM_Port=4\r\n");
  std::filesystem::create_directory(install);
  WriteBytes(beside, "[Base]\r\nCOM_Port=3\r\n");
  SetSettingsFileNameFor(executable, userFolder);
  EXPECT_EQ(SettingsFileName(), beside);
  EXPECT_EQ(SettingsPresetName(), "");
  EXPECT_EQ(ReadSetting("Base", "COM_Port", 1), 3);
  ASSERT_TRUE(WriteSetting("Base", "Emul_Key", 2));
  EXPECT_EQ(ReadBytes(beside), "[Base]\r\nCOM_Port=3\r\nEmul_Key=2\r\n");
  EXPECT_EQ(ReadBytes(userFile), "[Base]\r\nCOM_Port=4\r\n");
}

TEST_F(SettingsPlaceTest, FolderThatCannotBeWrittenMakesTheFileBesideItThePreset) {
  // Not even root may write into a folder that does not exist.
  SetSettingsFileNameFor("/nonexistent/scale/scale-display", userFolder);
  EXPECT_EQ(SettingsFileName(), userFile);
  EXPECT_EQ(SettingsPresetName(), "/nonexistent/scale/scale-display.ini");
}

// A read-only installation as an ordinary user meets it: the administrator's
// file presets the user's, which holds the user's changes from then on.
TEST_F(SettingsPlaceTest, UserOfAReadOnlyInstallationStartsFromItsSettings) {
  const std::string preset =
      "; set up by the administrator\r\n"
      "[Base]\r\n"
      "COM_Port=3\r\n"
      "IP_Addr=16777343\r\n"
      "Unknown_Key=x\r\n";
  std::filesystem::create_directory(install);
  WriteBytes(beside, preset);
  std::filesystem::create_directory(userFolder);
  ASSERT_EQ(chmod(install.c_str(), 0555), 0);
  ASSERT_EQ(chmod(userFolder.c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);

  const std::string firstStart = testing::RunAsOrdinaryUser([this] {
    SetSettingsFileNameFor(executable, userFolder);
    const int32_t port = ReadSetting("Base", "COM_Port", 1);
    const bool wrote = WriteSetting("Base", "COM_Port", 5);
    return SettingsFileName() + " port " + std::to_string(port) + " wrote " +
           std::to_string(wrote);
  });
  EXPECT_EQ(firstStart, userFile + " port 3 wrote 1");
  EXPECT_EQ(ReadBytes(beside), preset);
  EXPECT_EQ(ReadBytes(userFile),
            "; set up by the administrator\r\n"
            "[Base]\r\n"
            "COM_Port=5\r\n"
            "IP_Addr=16777343\r\n"
            "Unknown_Key=x\r\n");

  const std::string nextStart = testing::RunAsOrdinaryUser([this] {
    SetSettingsFileNameFor(executable, userFolder);
    return "port " + std::to_string(ReadSetting("Base", "COM_Port", 1)) + " address " +
           std::to_string(ReadSetting("Base", "IP_Addr", 0));
  });
  EXPECT_EQ(nextStart, "port 5 address 16777343");
  chmod(install.c_str(), 0755);  // for the removal, were the tests not run as root
}

// One display per scale on one PC: each instance's settings in a folder of
// its own, whatever was in use before.
TEST_F(SettingsTest, ProgramHomeMovesTheSettingsIntoItsFolder) {
  ASSERT_TRUE(WriteSetting("Base", "COM_Port", 3));
  const std::string home = dir.File("scales/left");
  ASSERT_TRUE(SetProgramHome(home));
  EXPECT_EQ(SettingsFileName(), home + "/scale-display.ini");
  EXPECT_EQ(SettingsPresetName(), "");
  EXPECT_EQ(ReadSetting("Base", "COM_Port", 1), 1) << "the earlier file is not read";
  ASSERT_TRUE(WriteSetting("Base", "COM_Port", 7));
  EXPECT_EQ(ReadBytes(home + "/scale-display.ini"), "[Base]\r\nCOM_Port=7\r\n");
  EXPECT_EQ(ReadBytes(path), "[Base]\r\nCOM_Port=3\r\n");

  // A folder that cannot be made leaves everything as it was.
  std::string whyNot;
  EXPECT_FALSE(SetProgramHome(path + "/inside", &whyNot));
  EXPECT_EQ(whyNot, "cannot make the folder " + path + "/inside: Not a directory");
  EXPECT_EQ(SettingsFileName(), home + "/scale-display.ini");

  ScopedVariable noHome("SCALE_DISPLAY_HOME", nullptr);
  ASSERT_TRUE(SetProgramHome(""));
  EXPECT_EQ(SettingsFileName(), ExecutablePath() + ".ini");
}

// Beside an executable the user cannot write to, the settings there are
// the preset of the user's own; an instance with a home folder takes none.
TEST_F(SettingsTest, ProgramHomeTakesNoPresetFromBesideTheExecutable) {
  const std::string home = dir.File("home");
  const std::string config = dir.File("config");
  std::filesystem::create_directory(config);
  ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);
  ASSERT_EQ(chmod(config.c_str(), 0777), 0);
  ScopedVariable noHome("SCALE_DISPLAY_HOME", nullptr);
  ScopedVariable userConfig("XDG_CONFIG_HOME", config.c_str());

  const std::string presets = testing::RunAsOrdinaryUser([&] {
    const std::string folder = std::filesystem::path(ExecutablePath()).parent_path().string();
    if (access(folder.c_str(), W_OK) == 0) return std::string("writable");
    SetProgramHome("");
    const std::string without = SettingsPresetName();
    SetProgramHome(home);
    return without + "|" + SettingsPresetName() + "|" + SettingsFileName();
  });
  if (presets == "writable") {
    // CI builds in a folder that only its owner may write.
    if (std::getenv("CI")) FAIL() << "an ordinary user can write the test's folder";
    GTEST_SKIP() << "the test's own folder can be written: no preset";
  }
  EXPECT_EQ(presets, ExecutablePath() + ".ini||" + home + "/scale-display.ini");
}

}  // namespace
}  // namespace scale
