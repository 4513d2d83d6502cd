/*
 * Makes load for the JSON interface and measures its effect on the scale exchange. WriteLargeLog
 * prepares the data, LogFlood's threads request it until stopped, and SpacingInTrace measures the
 * pauses in the trace.
 */
#include "support/LogFlood.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "base/Cp1251.h"
#include "support/RawHttp.h"

namespace scale::testing {

void WriteLargeLog(const std::string& path, const std::string& section, int count) {
  std::ofstream out(path, std::ios::binary);
  out << Utf8ToCp1251("[" + section + "]") << "\r\nCount=" << count << "\r\n";
  char line[96];
  for (int number = 1; number <= count; ++number) {
    // Record 61 gets the time 14:01:01 and the weight 11,061 kg; the times repeat after 3600
    // records.
    std::snprintf(line, sizeof line, "%06d=>  15.12.2026 14:%02d:%02d   Vezom   %d,%03d kg\r\n",
                  number, number / 60 % 60, number % 60, number % 50, number % 1000);
    out << line;
  }
}

LogFlood::LogFlood(int port, int clients, const std::string& target) {
  for (int i = 0; i < clients; ++i)
    clients_.emplace_back([this, port, target] {
      while (!stop_) {
        // stop_ is looked at only between requests, so Stop waits for those under way.
        const HttpAnswer answer = RawHttp(port, Request("GET", target, port), std::chrono::seconds(10));
        ++(answer.status == 200 ? served_ : failed_);
      }
    });
}

LogFlood::~LogFlood() { Stop(); }

void LogFlood::Stop() {
  stop_ = true;
  // Joined threads are skipped, so the destructor may call Stop again.
  for (std::thread& client : clients_)
    if (client.joinable()) client.join();
}

TraceSpacing SpacingInTrace(const std::string& traceFile, const std::string& from,
                            const std::string& to) {
  std::vector<long> gaps;
  long start = -1;
  std::ifstream in(traceFile);
  for (std::string line; std::getline(in, line);) {
    if (line.size() < 12) continue;
    // HH:MM:SS.mmm
    const long stamp = ((std::stol(line.substr(0, 2)) * 60 + std::stol(line.substr(3, 2))) * 60 +
                        std::stol(line.substr(6, 2))) * 1000 + std::stol(line.substr(9, 3));
    // Tested before `from`, so a line holding both texts ends one gap and starts the next.
    if (start >= 0 && line.find(to) != std::string::npos) {
      gaps.push_back(stamp - start);
      start = -1;
    }
    // A repeated `from` restarts the gap at the later line.
    if (line.find(from) != std::string::npos) start = stamp;
  }
  TraceSpacing spacing;
  spacing.gaps = gaps.size();
  if (gaps.empty()) return spacing;
  std::sort(gaps.begin(), gaps.end());
  // With an even count this is the upper middle: 4, 5, 6, 90 gives 6.
  spacing.usual = gaps[gaps.size() / 2];
  spacing.longest = gaps.back();
  return spacing;
}

}  // namespace scale::testing
