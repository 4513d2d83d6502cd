/*
 * Plays three loads from a simulated scale to a running display and checks what lands in the
 * station's log file. The panel line shows that the last weight has arrived, polling the file
 * shows that it has been recorded, and only then is the display stopped and the entries compared.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <signal.h>

#include <regex>
#include <thread>

#include "base/IniFile.h"
#include "support/IsolatedNetwork.h"
#include "support/Station.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

TEST(HeadlessWeighingLogTest, RecordsEveryWeighingAfterTheArmingOneUnderANewNumber) {
  REQUIRE_ISOLATED_NETWORK();
  // Three loads, each settling and then taken off.
  SimulatedScale scale({"--protocol", "1", "--script",
                        "weight 1.1;settle 0.5;wait 1.5;weight 0;wait 1;weight 2.5;settle 0.5;"
                        "wait 1.5;weight 0;wait 1;weight 0.75;settle 0.5"});
  ASSERT_FALSE(scale.path.empty());
  Station station;
  UseScale(station, scale);
  ChildProcess display = station.Start();
  ASSERT_TRUE(display.WaitForLine("Panel_Scale\t0,750 kg", 15s)) << display.Stderr();
  // The last load settles and is recorded.
  IniFile log(station.LogFile());
  const std::string section = "Настольные весы серии DQ-E (протокол N2)";
  // The panel can show 0,750 kg before the load has settled and been written, so the file is
  // polled. A count that never reaches 2 ends the loop after 10 s and fails the check below.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (log.Read(section, "Count") != "2" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(display.Stop(SIGTERM, 5s), 0);

  EXPECT_EQ(log.Read(section, "Count"), "2") << "the load on at connection only arms the output";
  // Date and time differ from run to run and are matched by shape only; the group captures the
  // weight text.
  const std::regex line(R"(>  \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d   Vezom   (.*))");
  std::smatch match;
  const std::string first = log.Read(section, "000001");
  ASSERT_TRUE(std::regex_match(first, match, line)) << first;
  EXPECT_EQ(match[1], "2,500 kg");
  const std::string second = log.Read(section, "000002");
  ASSERT_TRUE(std::regex_match(second, match, line)) << second;
  EXPECT_EQ(match[1], "0,750 kg");
}

}  // namespace
}  // namespace scale::testing
