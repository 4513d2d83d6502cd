#include <gtest/gtest.h>

#include <signal.h>

#include <unistd.h>

#include <sstream>

#include "support/IsolatedNetwork.h"
#include "support/Station.h"
#include "support/WaitFor.h"
#include "support/XvfbServer.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

TEST(HeadlessTypingTest, WeighingOfASimulatedScaleIsTypedIntoTheFocusedWindow) {
  REQUIRE_ISOLATED_NETWORK();
  REQUIRE_XVFB();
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

// Only a display that types says which way the keys go, or that they cannot:
// with emulation off, headless or with a window, not a word of it.
TEST(HeadlessTypingTest, KeyboardEmulationIsSpokenOfOnlyWhenItIsOn) {
  REQUIRE_ISOLATED_NETWORK();
  REQUIRE_XVFB();
  std::string error;
  const auto server = XvfbServer::Start({}, error);
  ASSERT_NE(server, nullptr) << error;
  struct Case {
    const char* what;
    int emulKey;
    bool window;
    std::string display;
    std::string said;  // the lines about the keyboard, "" for none
  };
  const bool uinput = access("/dev/uinput", F_OK) == 0;
  const Case cases[] = {
      {"headless, off", 0, false, "", ""},
      {"headless, off, on X", 0, false, server->Display(), ""},
      {"window, off", 0, true, server->Display(), ""},
      {"headless, on X", 3, false, server->Display(),
       "scale-display: keyboard emulation: XTest on X display " + server->Display() + "\n"},
      {"window, on X", 3, true, server->Display(),
       "scale-display: keyboard emulation: XTest on X display " + server->Display() + "\n"},
      // Nowhere to type into: that matters, and is said.
      {"headless, on, no display", 3, false, "",
       uinput ? "" : "scale-display: keyboard emulation off: no X display; cannot open /dev/uinput: "
                     "No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatedScale scale({"--protocol", "1", "--verbose", "--script", "weight 0.5"});
    Station station;
    UseScale(station, scale);
    station.Set("Emul_Key", c.emulKey);
    ChildProcess display = c.window ? station.StartWindow(c.display, {"--tick-ms", "500"})
                                    : station.Start({}, {"DISPLAY=" + c.display});
    // Connected and polled a few times: the start is over.
    const auto polls = [&] {
      const std::string side = scale.process.Stderr();
      size_t count = 0;
      for (size_t at = side.find("received"); at != std::string::npos; at = side.find("received", at + 1))
        ++count;
      return count;
    };
    EXPECT_TRUE(WaitFor([&] { return polls() >= 3; }, 10s, 50ms)) << display.Stderr();
    EXPECT_EQ(display.Stop(SIGTERM, 5s), 0);
    std::string said;
    std::istringstream lines(display.Stderr());
    for (std::string line; std::getline(lines, line);)
      if (line.find("keyboard") != std::string::npos || line.find("uinput") != std::string::npos)
        said += line + "\n";
    if (!(uinput && c.said.empty() && c.emulKey != 0)) {
      EXPECT_EQ(said, c.said);
    }
  }
}

}  // namespace
}  // namespace scale::testing
