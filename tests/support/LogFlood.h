#pragma once
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace scale::testing {

// A log of `count` records in a section, as the display writes it.
void WriteLargeLog(const std::string& path, const std::string& section, int count);

// Clients that ask the JSON interface for a log page from the start, over
// and over, until stopped.
class LogFlood {
 public:
  LogFlood(int port, int clients, const std::string& target = "/weighings?after=0");
  ~LogFlood();
  LogFlood(const LogFlood&) = delete;
  LogFlood& operator=(const LogFlood&) = delete;
  void Stop();
  long Served() const { return served_; }
  long Failed() const { return failed_; }

 private:
  std::vector<std::thread> clients_;
  std::atomic<bool> stop_{false};
  std::atomic<long> served_{0};
  std::atomic<long> failed_{0};
};

// The gaps in a trace from each line that holds `from` to the next that
// holds `to`, in ms: the usual one (the median) and the longest. From an
// answer of the scale ("COM <") to the next poll ("COM > 4A") is the
// display's own step, where it publishes the reading and writes the log:
// a pause of the exchange shows as a gap longer than the usual one.
struct TraceSpacing {
  long usual = 0;
  long longest = 0;
  size_t gaps = 0;
};
TraceSpacing SpacingInTrace(const std::string& traceFile, const std::string& from,
                            const std::string& to);

}  // namespace scale::testing
