#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "support/IsolatedNetwork.h"
#include "support/OrdinaryUser.h"
#include "support/Station.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

// A display killed outright (SIGKILL, the session ended hard) leaves its
// port as the kernel keeps it: a pseudo-terminal's other side, a serial
// bridge or the simulator, still open. Started again, it takes the port and
// reads the scale, as root and as an ordinary user.
TEST(HeadlessRestartAfterKillTest, DisplayKilledAndStartedAgainReadsItsScale) {
  REQUIRE_ISOLATED_NETWORK();
  for (const bool ordinary : {false, true}) {
    SCOPED_TRACE(ordinary ? "an ordinary user" : "root");
    if (ordinary && geteuid() == 0 && !NobodyMapped()) {
      if (std::getenv("CI")) FAIL() << "root cannot become nobody, which CI's machines allow";
      continue;  // root of a user namespace of its own: the case above is the one there is
    }
    const auto as = [&](const std::vector<std::string>& argv) {
      return ordinary ? AsOrdinaryUser(argv) : argv;
    };
    ChildProcess sim(as(SimCommand({"--protocol", "1", "--script", "weight 1.234"})));
    const auto path = sim.ReadLine(5s);
    ASSERT_TRUE(path && !path->empty()) << sim.Stderr();
    Station station;
    station.Set("COM_Port", 7);
    station.Set("COM_Protocol", 1);
    station.PointPortAt(7, *path);
    if (ordinary && geteuid() == 0) {
      for (const std::string& file : {station.Directory(), station.SettingsFile()})
        ASSERT_EQ(lchown(file.c_str(), Nobody, Nobody), 0) << file;
    }
    for (const bool killed : {false, true}) {
      SCOPED_TRACE(killed ? "after SIGKILL" : "first start");
      ChildProcess display(as({station.Executable(), "--headless"}), {"LC_ALL=ru_RU.UTF-8"});
      ASSERT_TRUE(display.WaitForLine("Panel_Scale\t1,234 kg", 10s)) << display.Stderr();
      if (killed) {
        EXPECT_EQ(display.Stop(SIGTERM, 5s), 0);
      } else {
        ASSERT_EQ(kill(display.Pid(), SIGKILL), 0);
        display.Wait(5s);
      }
    }
  }
}

}  // namespace
}  // namespace scale::testing
