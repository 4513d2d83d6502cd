#include <gtest/gtest.h>

#include <signal.h>

#include "base/Cp1251.h"
#include "base/IniFile.h"
#include "faults/JunkFiles.h"
#include "settings/FileBytes.h"
#include "support/IsolatedNetwork.h"
#include "support/Station.h"
#include "support/WaitFor.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

const std::string Section = "Настольные весы серии DQ-E (протокол N2)";

// The display starts on a settings file and a log of junk: the settings'
// defaults lead it to COM1 under protocol 1, it weighs, and both files keep
// all they held with the new keys added.
TEST(HeadlessJunkFilesTest, StartsOnJunkWithTheDefaultsAndKeepsTheJunk) {
  REQUIRE_ISOLATED_NETWORK();
  SimulatedScale scale({"--protocol", "1", "--stdin"});
  ASSERT_FALSE(scale.path.empty()) << scale.process.Stderr();
  Station station;
  station.PointPortAt(1, scale.path);  // COM_Port 1 when the settings hold none
  const std::string settings = RandomBytes(10 * 1024 * 1024, 11) +
                               "\r\n[Base]\r\nCOM_Port\r\nCOM_Protocol 3\r\n" +
                               std::string("Emul_Key=\0", 10) + "\r\n[Empty]\r\n" +
                               RandomLine(4096, 12);
  const std::string log = RandomBytes(1024 * 1024, 13) + "\r\n[" + Utf8ToCp1251(Section) +
                          "]\r\nCount\r\n000001=first\r\n000002=second\r\n" +
                          std::string(512, '\0');
  WriteBytes(station.SettingsFile(), settings);
  WriteBytes(station.LogFile(), log);
  ASSERT_EQ(IniFile(station.SettingsFile()).Read("Base", "COM_Port"), "");

  ChildProcess display = station.Start();
  scale.process.Write("weight 1.1\n");  // on at connection: only arms the output
  // Reading 10 MB of junk takes a while under a sanitizer on a loaded machine.
  ASSERT_TRUE(display.WaitForLine("Panel_Scale\t1,100 kg", 45s)) << display.Stderr();
  scale.process.Write("weight 0\n");
  ASSERT_TRUE(display.WaitForLine("Panel_Scale\t0,000 kg", 5s)) << display.Stderr();
  scale.process.Write("weight 2.5\n");
  IniFile logFile(station.LogFile());
  EXPECT_TRUE(WaitFor([&] { return logFile.Read(Section, "Count") == "3"; }, 10s))
      << display.Stderr();
  EXPECT_EQ(display.Stop(SIGTERM, 10s), 0) << display.Stderr();

  EXPECT_EQ(logFile.Read(Section, "000001"), "first");
  EXPECT_EQ(logFile.Read(Section, "000002"), "second");
  EXPECT_NE(logFile.Read(Section, "000003").find("Vezom   2,500 kg"), std::string::npos);
  EXPECT_EQ(IniFile(station.SettingsFile()).Read("Base", "COM_Protocol"), "1");
  for (const auto& [file, before] : {std::pair{station.SettingsFile(), settings},
                                     std::pair{station.LogFile(), log}}) {
    std::string lost;
    const std::vector<std::string> added =
        AddedLines(LinesOf(before), LinesOf(ReadBytes(file)), &lost);
    EXPECT_TRUE(lost.empty()) << file << " lost a line of " << lost.size() << " bytes";
    EXPECT_FALSE(added.empty()) << file;
  }
}

}  // namespace
}  // namespace scale::testing
