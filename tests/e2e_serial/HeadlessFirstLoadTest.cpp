#include <gtest/gtest.h>

#include "support/IsolatedNetwork.h"
#include "support/Station.h"
#include "support/Weighings.h"
#include "support/XvfbServer.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

// The first loads a station sees: one put on after the display saw the
// scale empty is a weighing like any other; one already on when the display
// connected is not recorded again (it may be from before a restart), and
// the next load after the scale was emptied is.
TEST(HeadlessFirstLoadTest, ALoadPutOnAfterTheScaleWasSeenEmptyIsRecordedAndTyped) {
  REQUIRE_ISOLATED_NETWORK();
  REQUIRE_XVFB();
  const struct {
    const char* name;
    int protocol;
    const char* section;
    const char* onAtConnection;  // the panel's text once connected
    std::vector<std::pair<const char*, const char*>> then;  // steps, and the panel they give
  } starts[] = {
      {"protocol 1, empty at connection", 1, "Настольные весы серии DQ-E (протокол N2)",
       "0,000 kg", {{"settle 0.3\nweight 1.234", "1,234 kg"}}},
      {"protocol 2, empty at connection", 2, "Настольные весы серии DQ-E (протокол N3)",
       "0,000 kg", {{"weight 1.234", "1,234 kg"}}},
      {"protocol 1, a load on at connection", 1, "Настольные весы серии DQ-E (протокол N2)",
       "0,800 kg", {{"weight 0", "0,000 kg"}, {"settle 0.3\nweight 1.234", "1,234 kg"}}},
      {"protocol 2, a load on at connection", 2, "Настольные весы серии DQ-E (протокол N3)",
       "0,800 kg", {{"weight 0", "0,000 kg"}, {"weight 1.234", "1,234 kg"}}},
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(start.name);
    std::string error;
    const auto server = XvfbServer::Start({}, error);
    ASSERT_NE(server, nullptr) << error;
    auto keyboard = KeyRecorderClient::Start(server->Display(), error);
    ASSERT_NE(keyboard, nullptr) << error;
    const std::string load = start.onAtConnection == std::string("0,800 kg") ? "0.8" : "0";
    SimulatedScale scale({"--protocol", std::to_string(start.protocol), "--script",
                          "weight " + load, "--stdin", "--verbose"});
    ASSERT_FALSE(scale.path.empty());
    Station station;
    UseScale(station, scale, start.protocol);
    station.Set("Emul_Key", 3);
    ChildProcess display = station.Start({}, {"DISPLAY=" + server->Display()});
    ASSERT_TRUE(display.WaitForLine(std::string("Panel_Scale\t") + start.onAtConnection, 10s))
        << display.Stderr();
    for (const auto& [steps, shown] : start.then) {
      scale.process.Write(std::string(steps) + "\n");
      ASSERT_TRUE(display.WaitForLine(std::string("Panel_Scale\t") + shown, 10s)) << display.Stderr();
    }
    // Nothing more comes of the load that was on at connection.
    ExpectOneWeighingOf1234(display, *keyboard, station.LogFile(), start.section);
  }
}

}  // namespace
}  // namespace scale::testing
