#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>

#include "support/IsolatedNetwork.h"
#include "support/Station.h"
#include "support/XvfbServer.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

TEST(HeadlessTypingTest, WeighingOfASimulatedScaleIsTypedIntoTheFocusedWindow) {
  REQUIRE_ISOLATED_NETWORK();
  if (!XvfbServer::Installed()) {
    if (std::getenv("CI")) FAIL() << "Xvfb is missing (Debian package xvfb): CI needs it";
    GTEST_SKIP() << "Xvfb is missing (Debian package xvfb)";
  }
  std::string error;
  const auto server = XvfbServer::Start({}, error);
  ASSERT_NE(server, nullptr) << error;
  auto window = KeyRecorderClient::Start(server->Display(), error);
  ASSERT_NE(window, nullptr) << error;

  // The load on at connection only arms the output; the next one is typed.
  SimulatedScale scale({"--protocol", "1", "--script",
                        "weight 0.5;settle 0.3;wait 1.2;weight 0;wait 1;weight 1.25;settle 0.3"});
  ASSERT_FALSE(scale.path.empty());
  Station station;
  UseScale(station, scale);
  station.Set("Emul_Key", 4);
  ChildProcess display = station.Start({}, {"DISPLAY=" + server->Display()});
  ASSERT_TRUE(display.WaitForLine("Panel_Scale\t1,250 kg", 10s)) << display.Stderr();
  std::vector<std::string> expected;
  for (const char* key : {"KP_1", "KP_Decimal", "KP_2", "KP_5", "KP_0", "Tab", "Return"}) {
    expected.push_back(std::string("press ") + key);
    expected.push_back(std::string("release ") + key);
  }
  // It settles, is recorded and typed.
  EXPECT_TRUE(window->WaitForEvents(expected.size(), 5s)) << display.Stderr();
  EXPECT_EQ(display.Stop(SIGTERM, 5s), 0);
  EXPECT_EQ(window->Finish(error), expected) << error;
  EXPECT_NE(display.Stderr().find("XTest"), std::string::npos) << display.Stderr();
}

}  // namespace
}  // namespace scale::testing
