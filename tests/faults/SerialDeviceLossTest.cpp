#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <iostream>
#include <set>

#include "support/ProcessFigures.h"
#include "support/IsolatedNetwork.h"
#include "support/Station.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

const std::string CaptionLine = "SpeedButton_PRT\t";
const std::string PanelLine = "Panel_Scale\t";
const std::vector<std::string> Protocols = {
    "Настольные весы серии DQ-E (протокол N2)", "Настольные весы серии DQ-E (протокол N3)",
    "Весовая платформа P7", "Лабораторные весы ZL"};

// The simulator ends: its side of the pseudo-terminal closes and the device
// goes away, as when a USB adapter is pulled out. The display must not
// spin on the dead port, must go on through the protocols, and must take up
// a scale that appears at the same path later, without a restart.
TEST(SerialDeviceLossTest, VanishedDeviceCostsNoBusyLoopAndItsReturnIsPickedUp) {
  REQUIRE_ISOLATED_NETWORK();
  SimulatedScale first({"--protocol", "1", "--stdin"});
  ASSERT_FALSE(first.path.empty()) << first.process.Stderr();
  Station station;
  UseScale(station, first);
  ChildProcess display = station.Start({"--tick-ms", "700"});
  first.process.Write("weight 1.1\n");
  ASSERT_TRUE(display.WaitForLine("Panel_Scale\t1,100 kg", 10s)) << display.Stderr();

  EXPECT_EQ(first.process.Stop(SIGTERM, 5s), 0);
  UnplugScale(station);
  const size_t linesBefore = display.Lines().size();
  ASSERT_GE(CpuTimeOf(display.Pid()).count(), 0) << "no CPU time in /proc";
  const CpuMeter cpu(display.Pid());
  // Reads what it prints for the whole stretch, so a full pipe cannot slow it.
  while (cpu.Elapsed() < 8s) display.ReadLine(200ms);
  const auto used = cpu.Used();
  std::cout << "[ figures  ] CPU " << used.count() << " ms in " << cpu.Elapsed().count()
            << " ms with the device gone\n";
  // A spinning exchange thread would use about a whole processor.
  EXPECT_LT(used, 1500ms) << "busy while the device is gone";

  // Each protocol in turn while nothing answers, and "no connection" on the
  // panel. (Where the panel stands at one moment depends on the step of the
  // cycle: a protocol's first silent poll shows its zero.)
  std::set<std::string> tried;
  std::vector<std::string> panels;
  for (size_t at = linesBefore; at < display.Lines().size(); ++at) {
    const std::string& line = display.Lines()[at];
    if (line.rfind(CaptionLine, 0) == 0) tried.insert(line.substr(CaptionLine.size()));
    if (line.rfind(PanelLine, 0) == 0) panels.push_back(line.substr(PanelLine.size()));
  }
  EXPECT_EQ(tried, std::set<std::string>(Protocols.begin(), Protocols.end()));
  EXPECT_NE(std::find(panels.begin(), panels.end(), "Нет связи"), panels.end());

  SimulatedScale second({"--protocol", "1", "--stdin"});
  ASSERT_FALSE(second.path.empty()) << second.process.Stderr();
  station.PointPortAt(7, second.path);
  second.process.Write("weight 0.75\n");
  EXPECT_TRUE(display.WaitForLine("Panel_Scale\t0,750 kg", 20s)) << display.Stderr();
  EXPECT_EQ(display.Stop(SIGTERM, 5s), 0);
}

}  // namespace
}  // namespace scale::testing
