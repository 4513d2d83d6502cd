#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include "base/IniFile.h"
#include "settings/FileBytes.h"
#include "support/IsolatedNetwork.h"
#include "support/Station.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

const char* const Protocol1 = "Настольные весы серии DQ-E (протокол N2)";

// A display's own folder: its settings, with COM7 pointing at its scale.
void PrepareHome(const std::string& home, const SimulatedScale& scale) {
  std::filesystem::create_directories(home);
  WriteBytes(home + "/scale-display.ini", "[Base]\r\nCOM_Port=7\r\nCOM_Protocol=1\r\n");
  std::filesystem::create_symlink(scale.path, home + "/COM7");
}

// The weight text of the log's first record once it is there ("" after the time-out).
std::string FirstRecordedWeight(const std::string& logFile, std::chrono::seconds limit) {
  IniFile log(logFile);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string record = log.Read(Protocol1, "000001");
  while (record.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    record = log.Read(Protocol1, "000001");
  }
  static const std::regex line(R"(>  \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d   Vezom   (.*))");
  std::smatch match;
  return std::regex_match(record, match, line) ? match[1].str() : record;
}

// Two scales on one PC: one executable, two displays side by side, each
// with the settings, the COM7 link and the log in a folder of its own.
TEST(HeadlessHomeFolderTest, TwoDisplaysOfOneExecutableKeepTheirOwnSettingsAndLogs) {
  REQUIRE_ISOLATED_NETWORK();
  // The load on at connection only arms the output; the next is each log's record.
  SimulatedScale left({"--protocol", "1", "--script",
                       "weight 0.4;settle 0.5;wait 1.5;weight 0;wait 1;weight 2.5;settle 0.5"});
  SimulatedScale right({"--protocol", "1", "--script",
                        "weight 0.6;settle 0.5;wait 1.5;weight 0;wait 1;weight 3.75;settle 0.5"});
  ASSERT_FALSE(left.path.empty()) << left.process.Stderr();
  ASSERT_FALSE(right.path.empty()) << right.process.Stderr();
  Station station;
  const std::string leftHome = station.Directory() + "/scales/left";
  const std::string rightHome = station.Directory() + "/scales/right";
  PrepareHome(leftHome, left);
  PrepareHome(rightHome, right);

  ChildProcess leftDisplay = station.Start({}, {"SCALE_DISPLAY_HOME=" + leftHome});
  ChildProcess rightDisplay = station.Start({}, {"SCALE_DISPLAY_HOME=" + rightHome});
  EXPECT_TRUE(leftDisplay.WaitForLine("Panel_Scale\t2,500 kg", 15s)) << leftDisplay.Stderr();
  EXPECT_TRUE(rightDisplay.WaitForLine("Panel_Scale\t3,750 kg", 15s)) << rightDisplay.Stderr();
  EXPECT_EQ(FirstRecordedWeight(leftHome + "/scale-display.txt", 10s), "2,500 kg");
  EXPECT_EQ(FirstRecordedWeight(rightHome + "/scale-display.txt", 10s), "3,750 kg");
  EXPECT_EQ(leftDisplay.Stop(SIGTERM, 5s), 0);
  EXPECT_EQ(rightDisplay.Stop(SIGTERM, 5s), 0);

  EXPECT_FALSE(std::filesystem::exists(station.LogFile())) << "nothing beside the executable";
  EXPECT_FALSE(std::filesystem::exists(station.SettingsFile()));
  IniFile leftSettings(leftHome + "/scale-display.ini");
  EXPECT_EQ(leftSettings.Read("Base", "COM_Protocol"), "1") << "written back into its own home";
}

}  // namespace
}  // namespace scale::testing
