#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>

#include "base/IniFile.h"
#include "support/IsolatedNetwork.h"
#include "support/Station.h"
#include "support/TraceLines.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

bool Holds(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Trace_File in the settings: the running display traces its polls, the
// scale's answers and its own steps into a file beside its settings, and
// the last lines reach the file when it is stopped.
TEST(HeadlessTraceTest, TraceFileSettingTracesTheExchangeWithTheScale) {
  REQUIRE_ISOLATED_NETWORK();
  SimulatedScale scale({"--protocol", "1", "--script", "weight 1.234"});
  ASSERT_FALSE(scale.path.empty()) << scale.process.Stderr();
  Station station;
  UseScale(station, scale);
  ASSERT_TRUE(IniFile(station.SettingsFile()).Write("Base", "Trace_File", "trace.txt"));
  ChildProcess display = station.Start();
  ASSERT_TRUE(display.WaitForLine("Panel_Scale\t1,234 kg", 8s)) << display.Stderr();
  EXPECT_EQ(display.Stop(SIGTERM, 5s), 0);

  const std::vector<std::string> lines = TraceBodies(station.Directory() + "/trace.txt");
  EXPECT_TRUE(Holds(lines, "** connected to COM7 (" + station.Directory() + "/COM7)"));
  EXPECT_TRUE(Holds(lines,
                    "** protocol 1: Настольные весы серии DQ-E (протокол N2), 4800 baud 8E1, "
                    "saved in the settings"));
  EXPECT_TRUE(Holds(lines, "COM > 4A")) << "the poll of protocol 1";
  // An answer: status, unit, then 1234 as D2 04 and the sign, in one line.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.size() == 20 && line.rfind("COM < ", 0) == 0 && line.substr(12) == "D2 04 00";
  })) << ::testing::PrintToString(lines);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "** trace stopped");
}

}  // namespace
}  // namespace scale::testing
