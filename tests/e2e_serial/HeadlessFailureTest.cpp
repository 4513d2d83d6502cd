#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "support/IsolatedNetwork.h"
#include "support/Station.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

// Each new thread asks for a stack larger than the address space allows:
// the exchange thread cannot be made when the display connects.
TEST(HeadlessFailureTest, ThreadThatCannotBeMadeEndsTheProgramWithItsReason) {
  REQUIRE_ISOLATED_NETWORK();
#ifdef __SANITIZE_ADDRESS__
  // The display of this build reserves terabytes of shadow memory at start.
  GTEST_SKIP() << "an address-space limit leaves AddressSanitizer no room";
#endif
  SimulatedScale scale({"--protocol", "1", "--script", "weight 1.234"});
  ASSERT_FALSE(scale.path.empty()) << scale.process.Stderr();
  Station station;
  UseScale(station, scale, 1);
  ChildProcess display({"/usr/bin/prlimit", "--stack=2147483648", "--as=1073741824", "--",
                        station.Executable(), "--headless"},
                       {"LC_ALL=C"});
  EXPECT_EQ(display.Wait(10s), 1);
  EXPECT_NE(display.Stderr().find("scale-display: Resource temporarily unavailable"),
            std::string::npos)
      << display.Stderr();
}

TEST(HeadlessFailureTest, PortHeldByAnotherProgramIsRefusedWithItsCause) {
  REQUIRE_ISOLATED_NETWORK();
  SimulatedScale scale({"--protocol", "1", "--script", "weight 1.234"});
  ASSERT_FALSE(scale.path.empty()) << scale.process.Stderr();
  const int holder = open(scale.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  Station station;
  UseScale(station, scale, 1);
  ChildProcess display = station.Start();
  EXPECT_EQ(display.Wait(10s), 1);
  const std::string errors = display.Stderr();
  EXPECT_NE(errors.find("Нет соединения: Порт не существует или занят другим приложением\n"),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find(station.Directory() + "/COM7 занят другой программой"), std::string::npos)
      << errors;
  close(holder);
}

}  // namespace
}  // namespace scale::testing
