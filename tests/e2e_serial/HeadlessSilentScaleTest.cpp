#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "base/IniFile.h"
#include "support/IsolatedNetwork.h"
#include "support/Station.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A scale whose cable is pulled is not shown as a weight: within a few
// seconds the panel says «Нет связи» and the indicators go off, and the
// reading is back with the scale's next answer. A scale that keeps
// answering is never taken for a silent one.
TEST(HeadlessSilentScaleTest, PulledCableShowsNoConnectionAndTheReadingComesBackWithIt) {
  REQUIRE_ISOLATED_NETWORK();
  const struct {
    int protocol;
    const char* section;
    const char* indicator;  // Label_Zero while the load is on; nullptr when hidden
  } scales[] = {
      {1, "Настольные весы серии DQ-E (протокол N2)", "STAB"},
      {2, "Настольные весы серии DQ-E (протокол N3)", nullptr},
      {3, "Весовая платформа P7", "STAB"},
  };
  for (const auto& scale : scales) {
    SCOPED_TRACE("protocol " + std::to_string(scale.protocol));
    SimulatedScale sim({"--protocol", std::to_string(scale.protocol), "--script", "weight 1.234",
                        "--stdin", "--verbose"});
    ASSERT_FALSE(sim.path.empty());
    Station station;
    UseScale(station, sim, scale.protocol);
    ChildProcess display = station.Start();
    std::vector<std::string> reading{"Panel_Scale\t1,234 kg"};
    if (scale.indicator) reading.push_back(std::string("Label_Zero\t") + scale.indicator);
    ASSERT_TRUE(display.WaitForLines(reading, 10s)) << display.Stderr();

    // Longer than the few seconds a silent scale is given: still current.
    EXPECT_FALSE(display.WaitForLine("Panel_Scale\tНет связи", 4s)) << "a scale that answers";
    const size_t before = display.Lines().size();
    sim.process.Write("unplug\n");
    const auto pulled = Clock::now();
    ASSERT_TRUE(display.WaitForLine("Panel_Scale\tНет связи", 8s)) << display.Stderr();
    const auto noticed = Clock::now() - pulled;
    EXPECT_LE(noticed, 4500ms);
    EXPECT_GE(noticed, 2000ms) << "a pause of a scale that answers is not silence";
    if (scale.indicator) {
      EXPECT_TRUE(display.WaitForLines({"Label_Zero\t"}, 2s, before)) << "the indicators go off";
    }
    for (size_t at = before; at < display.Lines().size(); ++at)
      EXPECT_NE(display.Lines()[at], "Panel_Scale\t0,000 kg") << "a silent scale is no empty one";

    const size_t silent = display.Lines().size();
    sim.process.Write("plug\n");
    ASSERT_TRUE(display.WaitForLines(reading, 3s, silent)) << display.Stderr();
    EXPECT_EQ(display.Stop(SIGTERM, 5s), 0);
    // The load was on when the display connected and came back the same:
    // nothing is recorded of it.
    EXPECT_EQ(IniFile(station.LogFile()).Read(scale.section, "Count"), "");
  }
}

}  // namespace
}  // namespace scale::testing
