#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/IniFile.h"
#include "support/IsolatedNetwork.h"
#include "support/Station.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

const char* const Protocol1 = "Настольные весы серии DQ-E (протокол N2)";

// Reads the record until it appears or the time is up.
std::string WaitForRecord(IniFile& log, const std::string& key, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string record = log.Read(Protocol1, key);
  while (record.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    record = log.Read(Protocol1, key);
  }
  return record;
}

// A package upgrade or a rebuild replaces the executable while it runs; the
// weighings after it belong to the same log all the same.
TEST(HeadlessReplacedExecutableTest, LogStaysInItsFileWhenTheExecutableIsReplaced) {
  REQUIRE_ISOLATED_NETWORK();
  SimulatedScale first({"--protocol", "1", "--stdin"});
  ASSERT_FALSE(first.path.empty()) << first.process.Stderr();
  Station station;
  UseScale(station, first);
  // Ticks fast enough to find the scale again soon, slow enough for the
  // first answer of protocol 1 (its first poll goes out after 250 ms).
  ChildProcess display = station.Start({"--tick-ms", "700"});

  // The empty scale first: the load put on after it is record 000001.
  ASSERT_TRUE(display.WaitForLine("Panel_Scale\t0,000 kg", 10s)) << display.Stderr();
  first.process.Write("weight 2.5\n");
  IniFile log(station.LogFile());
  ASSERT_NE(WaitForRecord(log, "000001", 10s), "") << display.Stderr();
  // Taken off, so that the next load is a weighing of its own.
  first.process.Write("weight 0\n");
  ASSERT_TRUE(display.WaitForLine("Panel_Scale\t0,000 kg", 5s)) << display.Stderr();

  const std::filesystem::path executable = station.Executable();
  std::filesystem::remove(executable);
  std::filesystem::copy_file(std::string(SCALE_BUILD_DIR) + "/scale-display", executable);

  // The hang-up makes the display let the port go; the protocol cycle then
  // starts new exchange threads until the new scale answers.
  EXPECT_EQ(first.process.Stop(SIGTERM, 5s), 0);
  UnplugScale(station);
  SimulatedScale second({"--protocol", "1", "--stdin"});
  ASSERT_FALSE(second.path.empty()) << second.process.Stderr();
  station.PointPortAt(7, second.path);
  second.process.Write("weight 0.75\nsettle 0.3\n");
  ASSERT_TRUE(display.WaitForLine("Panel_Scale\t0,750 kg", 20s)) << display.Stderr();

  EXPECT_NE(WaitForRecord(log, "000002", 10s), "") << display.Stderr();
  EXPECT_EQ(display.Stop(SIGTERM, 5s), 0);
  EXPECT_EQ(log.Read(Protocol1, "Count"), "2");
  for (const auto& entry : std::filesystem::directory_iterator(executable.parent_path()))
    EXPECT_EQ(entry.path().filename().string().find("(deleted)"), std::string::npos)
        << entry.path();
}

}  // namespace
}  // namespace scale::testing
