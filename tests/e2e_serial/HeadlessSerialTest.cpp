/*
 * Runs the headless display against a simulated serial scale and judges it by the lines it prints,
 * each a control's name, a tab and its text. The parameterized test saves the protocol the scale
 * really speaks; the two cycle tests save protocol 1 for a scale of another protocol, so the
 * display has to find the right one itself. The tick length decides whether the timer can take
 * part in that.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <signal.h>

#include "support/IsolatedNetwork.h"
#include "support/Station.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

const char* const Protocol1 = "Настольные весы серии DQ-E (протокол N2)";

struct ProtocolCase {
  // Digits only: it goes to the simulator as text, through std::stoi to UseScale, and into the
  // test's name, as in Protocol3.
  const char* protocol;
  std::vector<std::string> expectedLines;
};

class HeadlessSerialTest : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(HeadlessSerialTest, ShowsTheWeightOfEachProtocolsScale) {
  REQUIRE_ISOLATED_NETWORK();
  const ProtocolCase& c = GetParam();
  SimulatedScale scale({"--protocol", c.protocol, "--script", "weight 1.234"});
  ASSERT_FALSE(scale.path.empty()) << scale.process.Stderr();
  Station station;
  UseScale(station, scale, std::stoi(c.protocol));
  ChildProcess display = station.Start();
  EXPECT_TRUE(display.WaitForLines(c.expectedLines, 8s)) << "stderr: " << display.Stderr();
  EXPECT_EQ(display.Stop(SIGTERM, 5s), 0) << "ends cleanly on SIGTERM";
}

// Protocol 4's panel text differs in form: 1.234 shows with leading spaces and a point, where the
// others show a decimal comma.
INSTANTIATE_TEST_SUITE_P(
    Protocols, HeadlessSerialTest,
    ::testing::Values(
        ProtocolCase{"1", {std::string("SpeedButton_PRT\t") + Protocol1, "Panel_Scale\t1,234 kg",
                           "Label_Zero\tSTAB"}},
        ProtocolCase{"2",
                     {"SpeedButton_PRT\tНастольные весы серии DQ-E (протокол N3)",
                      "Panel_Scale\t1,234 kg"}},
        ProtocolCase{"3", {"SpeedButton_PRT\tВесовая платформа P7", "Panel_Scale\t1,234 kg",
                           "Label_Zero\tSTAB"}},
        ProtocolCase{"4", {"SpeedButton_PRT\tЛабораторные весы ZL", "Label_Zero\tST,GS",
                           "Panel_Scale\t  1.234 kg"}}),
    [](const auto& info) { return std::string("Protocol") + info.param.protocol; });

TEST(HeadlessProtocolCycleTest, FindsAPlatformScaleWhenTheSavedProtocolIsOne) {
  REQUIRE_ISOLATED_NETWORK();
  SimulatedScale scale({"--protocol", "3", "--script", "weight 2.5"});
  ASSERT_FALSE(scale.path.empty());
  Station station;
  UseScale(station, scale, 1);
  // At 700 ms a tick, the 10 s wait spans about 14 ticks for reaching protocol 3, and the closing
  // 3 s wait about four in which a wrong move would show.
  ChildProcess display = station.Start({"--tick-ms", "700"});
  EXPECT_TRUE(display.WaitForLine(std::string("SpeedButton_PRT\t") + Protocol1, 5s));
  EXPECT_TRUE(display.WaitForLine("SpeedButton_PRT\tВесовая платформа P7", 10s));
  EXPECT_TRUE(display.WaitForLine("Panel_Scale\t2,500 kg", 5s));
  // Once it answers, the cycle stays on it.
  EXPECT_FALSE(display.WaitForLine("SpeedButton_PRT\tЛабораторные весы ZL", 3s));
}

TEST(HeadlessProtocolCycleTest, FrameOfProtocolTwoUnderProtocolOneSwitchesAtOnce) {
  REQUIRE_ISOLATED_NETWORK();
  SimulatedScale scale({"--protocol", "2", "--script", "weight 3.21"});
  ASSERT_FALSE(scale.path.empty());
  Station station;
  UseScale(station, scale, 1);
  // A tick far away: only the frame itself can make the switch.
  ChildProcess display = station.Start({"--tick-ms", "600000"});
  EXPECT_TRUE(display.WaitForLine("Panel_Scale\t3,210 kg", 6s));
  // Ends once 500 ms pass without a line, so that a caption printed after the weight is collected
  // too.
  while (display.ReadLine(500ms)) {}  // whatever else it shows meanwhile
  std::vector<std::string> captions;
  for (const std::string& line : display.Lines())
    if (line.rfind("SpeedButton_PRT\t", 0) == 0) captions.push_back(line);
  // Comparing the whole list also fails on a repeated caption.
  EXPECT_EQ(captions, std::vector<std::string>{std::string("SpeedButton_PRT\t") + Protocol1})
      << "the switch keeps the caption";
}

}  // namespace
}  // namespace scale::testing
