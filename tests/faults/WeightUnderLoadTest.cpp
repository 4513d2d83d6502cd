// The weight answers at once whatever else the interface serves: clients
// that page through a large log, and clients that trickle their requests
// in and come back once cut off, hold up neither /weight nor the tills'
// calls, and leave none of them refused.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <iostream>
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

// A till's calls, one every 20 ms on a connection of its own: how long each
// took, and how many got another status than 200.
struct Probes {
  std::vector<std::chrono::milliseconds> took;
  int refused = 0;
  std::chrono::milliseconds Percentile(double share) {
    std::sort(took.begin(), took.end());
    return took.empty() ? std::chrono::milliseconds::max()
                        : took[std::min(took.size() - 1, static_cast<size_t>(share * took.size()))];
  }
};

Probes Probe(int port, int count) {
  const std::string odoo = R"({"jsonrpc": "2.0", "method": "call", "params": {}, "id": 1})";
  const std::string requests[] = {
      Request("GET", "/weight", port),
      Request("POST", "/hw_proxy/scale_read", port,
              "Content-Type: application/json\r\nContent-Length: " + std::to_string(odoo.size()) + "\r\n") +
          odoo,
      Request("POST", "/scale/index.php", port,
              "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 17\r\n") +
          "token=notrequired",
  };
  Probes probes;
  for (int i = 0; i < count; ++i) {
    const HttpAnswer answer = RawHttp(port, requests[i % 3], 5s);
    probes.took.push_back(answer.took);
    if (answer.status != 200) ++probes.refused;
    std::this_thread::sleep_for(20ms);
  }
  return probes;
}

// Clients that send their request a byte every 100 ms and connect again
// once the display cuts them off.
class SlowClients {
 public:
  SlowClients(int port, int count) {
    for (int i = 0; i < count; ++i)
      clients_.emplace_back([this, port] {
        const std::string head = "GET /weight HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(200, 'z');
        while (!stop_) {
          const int fd = ConnectLoopback(port);
          if (fd < 0) {
            std::this_thread::sleep_for(50ms);
            continue;
          }
          for (size_t at = 0; at < head.size() && !stop_; ++at) {
            if (send(fd, &head[at], 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(100ms);
          }
          close(fd);
        }
      });
  }
  ~SlowClients() {
    stop_ = true;
    for (std::thread& client : clients_) client.join();
  }

 private:
  std::vector<std::thread> clients_;
  std::atomic<bool> stop_{false};
};

TEST(WeightUnderLoadTest, WeightAnswersAtOnceWhileTheLogIsReadAndSlowClientsHoldOn) {
  REQUIRE_ISOLATED_NETWORK();
  HttpStation station;
  station.Set("Odoo_Proxy", "1");
  station.Set("TakePos", "1");
  WriteLargeLog(station.Files().LogFile(), Section, 100000);
  ASSERT_TRUE(station.Start()) << station.Display().Stderr();
  ASSERT_TRUE(station.Put("1.0", "1,000 kg"));
  const int port = station.Port();
  const pid_t display = station.Display().Pid();
  const long rssBefore = ResidentKbOf(display);
  // Beyond what a till expects (about a millisecond) for a loaded shared
  // machine: one answer stuck behind a page of the log took hundreds.
  const auto prompt = 100ms * SanitizerSlowdown;

  Probes reading;
  long rssMost = 0, served = 0;
  {
    LogFlood flood(port, 48);
    std::this_thread::sleep_for(1s);
    reading = Probe(port, 150);
    rssMost = ResidentKbOf(display);
    flood.Stop();
    served = flood.Served();
  }
  Probes trickled;
  {
    SlowClients slow(port, 200);
    std::this_thread::sleep_for(2s);
    trickled = Probe(port, 150);
  }
  const long rssAfter = ResidentKbOf(display);
  std::cout << "[ figures  ] 48 log readers (" << served << " pages): the weight's answer p50 "
            << reading.Percentile(0.5).count() << " ms, p99 " << reading.Percentile(0.99).count()
            << " ms, " << reading.refused << " refused; 200 slow clients: p50 "
            << trickled.Percentile(0.5).count() << " ms, p99 " << trickled.Percentile(0.99).count()
            << " ms, " << trickled.refused << " refused; VmRSS " << rssBefore << " kB before, "
            << rssMost << " kB with the readers, " << rssAfter << " kB after\n";
  EXPECT_EQ(reading.refused, 0);
  EXPECT_EQ(trickled.refused, 0) << "a till's call finds a place however many trickle in";
  EXPECT_LT(reading.Percentile(0.99), prompt) << "p99 with 48 clients paging the log";
  EXPECT_LT(trickled.Percentile(0.99), prompt) << "p99 with 200 slow clients";
  EXPECT_GT(served, 48 / SanitizerSlowdown) << "the log's readers were served too";
  if (ResidentSizeShowsMemoryKept) {
    EXPECT_LT(rssMost - rssBefore, 32 * 1024) << "kB more while the clients read";
  }
  EXPECT_EQ(RawHttp(port, Request("GET", "/weight", port)).status, 200);
  EXPECT_EQ(station.Display().Stop(SIGTERM, 10s), 0);
}

}  // namespace
}  // namespace scale::testing
