// Readers of the weighing log never cost a weighing: clients that read a
// large log over and over, while loads come and go, leave every weighing in
// the log as itself and the exchange with the scale on time.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <regex>
#include <thread>

#include "support/HttpStation.h"
#include "support/IsolatedNetwork.h"
#include "support/LogFlood.h"
#include "support/ProcessFigures.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const Section = "Настольные весы серии DQ-E (протокол N2)";

TEST(LogReaderFloodTest, EveryWeighingIsLoggedAsItselfWhileClientsReadALargeLog) {
  REQUIRE_ISOLATED_NETWORK();
  HttpStation station;
  WriteLargeLog(station.Files().LogFile(), Section, 100000);
  ASSERT_TRUE(station.Start()) << station.Display().Stderr();
  // One record before, so that the memory the log's writing takes is
  // counted before the clients come.
  ASSERT_TRUE(station.Put("0.8", "0,800 kg"));
  ASSERT_TRUE(station.Put("0", "0,000 kg"));
  const pid_t display = station.Display().Pid();
  const long rssBefore = ResidentKbOf(display);

  const auto floodStart = Clock::now();
  LogFlood flood(station.Port(), 24);
  std::this_thread::sleep_for(1s);
  long rssMost = ResidentKbOf(display);
  EXPECT_TRUE(station.Put("1.5", "1,500 kg", 1s));
  EXPECT_TRUE(station.Put("0", "0,000 kg", 1s));
  EXPECT_TRUE(station.Put("2.5", "2,500 kg", 1s));
  rssMost = std::max(rssMost, ResidentKbOf(display));
  flood.Stop();
  const auto floodTook = Clock::now() - floodStart;
  std::this_thread::sleep_for(300ms);
  const long rssAfter = ResidentKbOf(display);
  EXPECT_EQ(station.Display().Stop(SIGTERM, 10s), 0);

  std::ifstream log(station.Files().LogFile(), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(std::regex_search(text, std::regex("100002=>  [^\r]*Vezom   1,500 kg\r\n")))
      << "the first load keeps its record";
  EXPECT_TRUE(std::regex_search(text, std::regex("100003=>  [^\r]*Vezom   2,500 kg\r\n")))
      << "the second load has its own";

  // From each answer of the scale to the next poll: the display's own step,
  // where it publishes the reading and writes the log (the simulator's
  // answers, another process, are left out). Its usual length is the
  // median one; a pause shows as a longer one.
  const TraceSpacing steps = SpacingInTrace(station.TraceFile(), "COM <", "COM > 4A");
  const TraceSpacing polls = SpacingInTrace(station.TraceFile(), "COM > 4A", "COM > 4A");
  ASSERT_GT(steps.gaps, 10u);
  const long longestPause = steps.longest - steps.usual;
  const double seconds = std::chrono::duration<double>(floodTook).count();
  std::cout << "[ figures  ] " << flood.Served() << " pages of the log served in " << seconds
            << " s (" << flood.Served() / seconds << " a second), " << flood.Failed()
            << " failed; VmRSS " << rssBefore << " kB before, at most " << rssMost << " kB during, "
            << rssAfter << " kB after; from an answer to the next poll " << steps.usual
            << " ms, longest " << longestPause << " ms beyond; polls " << polls.usual
            << " ms apart, at most " << polls.longest << "\n";
  EXPECT_GT(flood.Served(), 24 / SanitizerSlowdown) << "the clients were served";
  // A stall behind the readers lasted seconds; below a tenth of a second the
  // figure follows the load of a shared two-core machine (16 to 51 ms seen).
  EXPECT_LE(longestPause, 100 * SanitizerSlowdown) << "ms beyond the usual step of the exchange";
  // Each client's answer holds at most a page of 1,000 records while it
  // goes out; none of it is kept but what the allocator holds on to.
  if (ResidentSizeShowsMemoryKept) {
    EXPECT_LT(rssMost - rssBefore, 32 * 1024) << "kB more while the clients read";
    EXPECT_LT(rssAfter - rssBefore, 24 * 1024) << "kB kept after they stopped";
  }
}

}  // namespace
}  // namespace scale::testing
