// Readers of the weighing log never cost a weighing: clients that read a
// large log over and over, while loads come and go, leave every weighing in
// the log as itself and the exchange with the scale on time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <iostream>
#include <regex>
#include <thread>

#include "base/Cp1251.h"
#include "support/HttpStation.h"
#include "support/IsolatedNetwork.h"
#include "support/ProcessFigures.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const Section = "Настольные весы серии DQ-E (протокол N2)";

// A log of `count` records in the section of a protocol 1 scale, as the
// display writes it.
void WriteLog(const std::string& path, int count) {
  std::ofstream out(path, std::ios::binary);
  out << Utf8ToCp1251("[" + std::string(Section) + "]") << "\r\nCount=" << count << "\r\n";
  char line[96];
  for (int number = 1; number <= count; ++number) {
    std::snprintf(line, sizeof line, "%06d=>  15.12.2026 14:%02d:%02d   Vezom   %d,%03d kg\r\n",
                  number, number / 60 % 60, number % 60, number % 50, number % 1000);
    out << line;
  }
}

// The milliseconds of a trace line's time stamp (HH:MM:SS.mmm) since midnight.
long StampMs(const std::string& line) {
  return ((std::stol(line.substr(0, 2)) * 60 + std::stol(line.substr(3, 2))) * 60 +
          std::stol(line.substr(6, 2))) * 1000 + std::stol(line.substr(9, 3));
}

// Clients that ask for the log from its start, over and over, until stopped.
class LogFlood {
 public:
  LogFlood(int port, int clients) {
    for (int i = 0; i < clients; ++i)
      clients_.emplace_back([this, port] {
        while (!stop_) {
          const HttpAnswer answer =
              RawHttp(port, Request("GET", "/weighings?after=0", port), 10s);
          ++(answer.status == 200 ? served_ : failed_);
        }
      });
  }
  ~LogFlood() { Stop(); }
  void Stop() {
    stop_ = true;
    for (std::thread& client : clients_)
      if (client.joinable()) client.join();
  }
  long Served() const { return served_; }
  long Failed() const { return failed_; }

 private:
  std::vector<std::thread> clients_;
  std::atomic<bool> stop_{false};
  std::atomic<long> served_{0};
  std::atomic<long> failed_{0};
};

TEST(LogReaderFloodTest, EveryWeighingIsLoggedAsItselfWhileClientsReadALargeLog) {
  REQUIRE_ISOLATED_NETWORK();
  HttpStation station;
  WriteLog(station.Files().LogFile(), 100000);
  ASSERT_TRUE(station.Start()) << station.Display().Stderr();
  ASSERT_TRUE(station.Put("1.0", "1,000 kg"));  // only arms the output
  ASSERT_TRUE(station.Put("0", "0,000 kg"));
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

  // The polls of the exchange, whose usual spacing (the poll period and
  // the exchange's own pace) is the median one: a pause shows as a longer gap.
  std::vector<long> gaps;
  long previous = -1;
  for (const std::string& line : station.TraceLinesWith("COM > 4A")) {
    const long stamp = StampMs(line);
    if (previous >= 0) gaps.push_back(stamp - previous);
    previous = stamp;
  }
  ASSERT_GT(gaps.size(), 10u);
  std::sort(gaps.begin(), gaps.end());
  const long usualGap = gaps[gaps.size() / 2];
  const long longestPause = gaps.back() - usualGap;
  const double seconds = std::chrono::duration<double>(floodTook).count();
  std::cout << "[ figures  ] " << flood.Served() << " pages of the log served in " << seconds
            << " s (" << flood.Served() / seconds << " a second), " << flood.Failed()
            << " failed; VmRSS " << rssBefore << " kB before, at most " << rssMost << " kB during, "
            << rssAfter << " kB after; polls " << usualGap << " ms apart, longest pause "
            << longestPause << " ms beyond\n";
  EXPECT_GT(flood.Served(), 24) << "the clients were served";
  EXPECT_LE(longestPause, 50) << "ms beyond the usual spacing of the polls";
  // Each client's answer holds at most a page of 1,000 records while it
  // goes out; none of it is kept but what the allocator holds on to.
  if (ResidentSizeShowsMemoryKept) {
    EXPECT_LT(rssMost - rssBefore, 32 * 1024) << "kB more while the clients read";
    EXPECT_LT(rssAfter - rssBefore, 24 * 1024) << "kB kept after they stopped";
  }
}

}  // namespace
}  // namespace scale::testing
