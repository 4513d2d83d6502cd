// A shortened soak of the integrations: the display's memory stays flat
// while MQTT, two event streams and clients of the JSON interface run beside
// a streaming scale. Once all that has settled, the log is read, far more
// often than a point-of-sale program would (once a minute): memory that
// readings leave behind shows within seconds.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <thread>

#include "e2e_integration/Broker.h"
#include "support/HttpStation.h"
#include "support/IsolatedNetwork.h"
#include "support/LogFlood.h"
#include "support/ProcessFigures.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

TEST(IntegrationSoakTest, MemoryStaysFlatWhileEveryInterfaceIsUsed) {
  REQUIRE_ISOLATED_NETWORK();
  std::string steps;
  for (int step = 0; step < 400; ++step)
    steps += "weight " + std::to_string(1 + step % 7) + ".25;wait 0.1;";
  HttpStation station({"--protocol", "2", "--script", steps}, 2);
  // About a day's records: 500.
  WriteLargeLog(station.Files().LogFile(), "Настольные весы серии DQ-E (протокол N3)", 500);
  TempDir brokerDir;
  Broker broker(brokerDir);
  ASSERT_TRUE(broker.Start());
  station.Set("Mqtt_On", "1");
  station.Set("Mqtt_Host", "127.0.0.1");
  station.Set("Mqtt_Port", std::to_string(broker.Port()));
  ASSERT_TRUE(station.Start("1,250 kg")) << station.Display().Stderr();
  const int port = station.Port();

  std::atomic<bool> stop{false}, readLog{false};
  std::atomic<long> weights{0}, pages{0}, failed{0};
  std::vector<std::thread> clients;
  clients.emplace_back([&] {
    while (!stop) {
      ++(RawHttp(port, Request("GET", "/weight", port)).status == 200 ? weights : failed);
      std::this_thread::sleep_for(100ms);
    }
  });
  for (int i = 0; i < 2; ++i)
    clients.emplace_back([&] {
      while (!stop) {
        if (readLog)
          ++(RawHttp(port, Request("GET", "/weighings?after=0", port)).status == 200 ? pages : failed);
        std::this_thread::sleep_for(50ms);
      }
    });
  EventStream first(port), second(port);
  const auto follow = [&](std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      first.WaitFor("\x01", 100ms);
      second.WaitFor("\x01", 100ms);
      station.Display().ReadLine(0ms);
    }
  };
  // The heap and the threads settle, the log's reading done once.
  EXPECT_EQ(RawHttp(port, Request("GET", "/weighings?after=0", port)).status, 200);
  follow(4s);
  const long rssSettled = ResidentKbOf(station.Display().Pid());
  readLog = true;
  follow(12s);
  const long rssEnd = ResidentKbOf(station.Display().Pid());
  stop = true;
  for (std::thread& client : clients) client.join();
  std::cout << "[ figures  ] " << pages << " pages of the log and " << weights
            << " weights served meanwhile, " << failed << " failed; VmRSS " << rssSettled
            << " kB settled, " << rssEnd << " kB 12 s later\n";
  EXPECT_EQ(failed, 0);
  EXPECT_GT(pages, 100 / SanitizerSlowdown);
  EXPECT_NE(first.Text().find("event: weighing"), std::string::npos) << "records came meanwhile";
  // The allocator's own ebb and flow is under a megabyte either way; the
  // readings' arenas of the old server grew 5 MB in these 12 s.
  if (ResidentSizeShowsMemoryKept) {
    EXPECT_LT(rssEnd - rssSettled, 2048) << "kB more";
  }
  EXPECT_EQ(station.Display().Stop(SIGTERM, 10s), 0);
  broker.Stop();
}

}  // namespace
}  // namespace scale::testing
