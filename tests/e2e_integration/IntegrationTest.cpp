#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "e2e_integration/Broker.h"
#include "support/IsolatedNetwork.h"
#include "support/RawHttp.h"
#include "support/Station.h"
#include "support/WaitFor.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

// What a program printed on stdout, run to its end.
std::string Output(const std::vector<std::string>& argv, std::chrono::seconds limit) {
  ChildProcess program(argv);
  std::string text;
  while (auto line = program.ReadLine(limit)) text += *line + "\n";
  program.Wait(limit);
  return text;
}

// The station on a simulated scale on COM7, with the JSON interface on.
TEST(HttpIntegrationTest, ServesTheReadingToRealClientsAndTheDisplayKeepsUpUnderLoad) {
  REQUIRE_ISOLATED_NETWORK();
  std::string steps = "weight 1.0";
  for (int step = 1; step < 60; ++step) steps += ";wait 0.2;weight " + std::to_string(1 + step % 5);
  SimulatedScale scale({"--protocol", "2", "--script", steps});
  ASSERT_FALSE(scale.path.empty()) << scale.process.Stderr();
  Station station;
  UseScale(station, scale, 2);
  const int port = FreeLoopbackPort();
  station.SetText("Integration", "Http_On", "1");
  station.SetText("Integration", "Http_Port", std::to_string(port));
  // The tills' shapes too, so that their paths take the malformed requests.
  station.SetText("Integration", "Odoo_Proxy", "1");
  station.SetText("Integration", "TakePos", "1");
  ChildProcess display = station.Start();
  ASSERT_TRUE(display.WaitForLine("Panel_Scale\t1,000 kg", 10s)) << display.Stderr();
  ASSERT_TRUE(WaitFor([&] { return ListeningOnLoopback(port); }, 5s, 50ms)) << display.Stderr();

  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  const std::string weight = Output({"/usr/bin/curl", "-s", "-w", "\n", url + "/weight"}, 10s);
  EXPECT_TRUE(std::regex_search(weight, std::regex(R"("value": [1-5], "unit": "kg")"))) << weight;
  EXPECT_NE(weight.find("\"connected\": true"), std::string::npos) << weight;
  EXPECT_NE(weight.find("\"source\": \"Настольные весы серии DQ-E (протокол N3)\""), std::string::npos)
      << weight;

  // The load and, meanwhile, what the display shows.
  ChildProcess load({"/usr/bin/python3",
                     std::string(SCALE_SOURCE_DIR) + "/tests/e2e_integration/http_load.py",
                     std::to_string(port), "5"});
  std::set<std::string> shown;
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < end)
    if (auto line = display.ReadLine(200ms); line && line->rfind("Panel_Scale\t", 0) == 0)
      shown.insert(*line);
  ASSERT_EQ(load.Wait(60s), 0) << load.Stderr();
  const auto summary = load.ReadLine(5s);
  ASSERT_TRUE(summary) << load.Stderr();
  EXPECT_GE(shown.size(), 5u) << "the display follows the scale during the load";
  EXPECT_TRUE(std::regex_search(*summary, std::regex(R"("statuses": \{"200": \d{3,}\})")))
      << *summary;
  EXPECT_TRUE(std::regex_search(*summary, std::regex(R"re("values": \[[1-5](\.0)?, [1-5])re")))
      << "the readings follow the scale: " << *summary;
  // Not HTTP at all ("none"): closed without a word; HTTP/9.9: 505.
  EXPECT_TRUE(std::regex_search(*summary, std::regex(R"re("bad_statuses": \{("(4\d\d|505|none)": \d+(, )?)+\})re")))
      << "malformed requests are refused: " << *summary;
  EXPECT_TRUE(std::regex_search(*summary, std::regex(R"("slow_statuses": \{"200": \d+\})")))
      << *summary;
  EXPECT_TRUE(std::regex_search(*summary, std::regex(R"("events": [1-9]\d*)"))) << *summary;
  EXPECT_EQ(display.Stop(SIGTERM, 10s), 0);
}

// The broker acknowledged record 10 of a log that has since moved away; it
// is down while the new log gets its first records. The new log's records
// are its own: all are published, from its first, in order and once, across
// a later restart of the broker too, each with the new log's identity.
TEST(MqttIntegrationTest, EveryRecordOfANewLogArrivesOnceAndInOrderAcrossBrokerRestarts) {
  REQUIRE_ISOLATED_NETWORK();
  TempDir brokerDir;
  Broker broker(brokerDir);
  ASSERT_TRUE(broker.Start());
  const std::string port = std::to_string(broker.Port());
  // A lasting session: the broker keeps what comes for it while it is away.
  // With -d it tells when its subscription stands; line by line, as it comes.
  ChildProcess subscriber({"/usr/bin/stdbuf", "-oL", "/usr/bin/mosquitto_sub", "-h", "127.0.0.1",
                           "-p", port, "-t", "scales/#", "-q", "1", "-c", "-i", "tester", "-v",
                           "-d"});
  ASSERT_TRUE(subscriber.WaitForLine("Client tester received SUBACK", 5s)) << subscriber.Stderr();
  broker.Stop();

  SimulatedScale scale({"--protocol", "1", "--stdin"});
  ASSERT_FALSE(scale.path.empty()) << scale.process.Stderr();
  Station station;
  UseScale(station, scale, 1);
  station.SetText("Integration", "Mqtt_On", "1");
  station.SetText("Integration", "Mqtt_Host", "127.0.0.1");
  station.SetText("Integration", "Mqtt_Port", port);
  station.SetText("Integration", "Mqtt_Station", "till-1");
  station.SetText("Mqtt_Acked", "Настольные весы серии DQ-E (протокол N2)", "10");
  ChildProcess display = station.Start();
  ASSERT_TRUE(display.WaitForLine("Panel_Scale\t0,000 kg", 10s)) << display.Stderr();

  // A load put on, settled (recorded), and taken off again.
  const auto weigh = [&](const std::string& kilograms, const std::string& shown) {
    const size_t before = display.Lines().size();
    scale.process.Write("weight " + kilograms + "\nsettle 0.2\n");
    // Settled, and so recorded.
    ASSERT_TRUE(display.WaitForLines({"Panel_Scale\t" + shown, "Label_Zero\tSTAB"}, 5s, before));
    scale.process.Write("weight 0\n");
    ASSERT_TRUE(display.WaitForLine("Panel_Scale\t0,000 kg", 5s));
  };
  std::vector<std::string> received;
  const auto receivedUntil = [&](size_t count) {
    return WaitFor([&] {
      while (auto line = subscriber.ReadLine(10ms))
        if (line->rfind("scales/till-1/weighing ", 0) == 0) received.push_back(*line);
      return received.size() >= count;
    }, 20s, 50ms);
  };

  weigh("1.1", "1,100 kg");
  weigh("1.2", "1,200 kg");
  ASSERT_TRUE(broker.Start());
  ASSERT_TRUE(receivedUntil(2)) << display.Stderr();
  weigh("1.3", "1,300 kg");
  ASSERT_TRUE(receivedUntil(3)) << display.Stderr();
  broker.Stop();
  weigh("1.4", "1,400 kg");
  weigh("1.5", "1,500 kg");
  ASSERT_TRUE(broker.Start());
  EXPECT_TRUE(receivedUntil(5)) << received.size() << " records\n" << display.Stderr();
  std::this_thread::sleep_for(1s);
  receivedUntil(0);  // anything still coming would be a duplicate

  std::vector<int> numbers;
  std::vector<std::string> weights;
  std::set<std::string> logs;
  for (const std::string& line : received) {
    std::smatch match;
    ASSERT_TRUE(std::regex_search(line, match, std::regex(R"re("number": (\d+), "line": ".*Vezom   ([0-9,]+ kg)".*"log": "([^"]+)")re")))
        << line;
    numbers.push_back(std::stoi(match[1]));
    weights.push_back(match[2]);
    logs.insert(match[3]);
  }
  std::ifstream log(station.LogFile(), std::ios::binary);
  const std::string logText((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  ASSERT_EQ(logs.size(), 1u) << "one log";
  EXPECT_NE(logText.find("[Log]\r\nId=" + *logs.begin() + "\r\n"), std::string::npos)
      << "the identity the log keeps\n" << logText;
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(weights, (std::vector<std::string>{"1,100 kg", "1,200 kg", "1,300 kg", "1,400 kg",
                                               "1,500 kg"}));
  EXPECT_EQ(display.Stop(SIGTERM, 10s), 0);
}

}  // namespace
}  // namespace scale::testing
