// The central journal as a collector sees it through a real broker: every
// record of the log, its newest version and its true time, whatever
// happens to the broker and to the station meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <ctime>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "base/IniFile.h"
#include "e2e_integration/Broker.h"
#include "support/IsolatedNetwork.h"
#include "support/LogFlood.h"
#include "support/ProcessFigures.h"
#include "support/RawHttp.h"
#include "support/Station.h"
#include "support/WaitFor.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const Section = "Настольные весы серии DQ-E (протокол N2)";

void UseBroker(const Station& station, int port, const std::string& name = "till-1") {
  station.SetText("Integration", "Mqtt_On", "1");
  station.SetText("Integration", "Mqtt_Host", "127.0.0.1");
  station.SetText("Integration", "Mqtt_Port", std::to_string(port));
  if (!name.empty()) station.SetText("Integration", "Mqtt_Station", name);
}

// A number field of a JSON message ("number": 42), or -1.
long Field(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\": ";
  const size_t at = json.find(key);
  return at == std::string::npos ? -1 : std::atol(json.c_str() + at + key.size());
}

std::string TextField(const std::string& json, const std::string& name) {
  std::smatch match;
  if (!std::regex_search(json, match, std::regex("\"" + name + "\": \"([^\"]*)\""))) return "?";
  return match[1];
}

std::string FileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A load put on and settled, which the display records; off again unless kept.
void Weigh(const Station& station, ChildProcess& display, SimulatedScale& scale,
           const std::string& kilograms, const std::string& shown, bool takeOff = true) {
  scale.process.Write("weight " + kilograms + "\nsettle 0.5\n");
  ASSERT_TRUE(WaitFor([&] { return FileText(station.LogFile()).find("Vezom   " + shown) != std::string::npos; },
                      5s, 20ms))
      << display.Stderr();
  if (!takeOff) return;
  scale.process.Write("weight 0\n");
  ASSERT_TRUE(display.WaitForLine("Panel_Scale\t0,000 kg", 5s));
}

// A catch-up longer than MQTT's 16-bit packet identifiers, to a broker that
// is slow to answer at first (it has a shop's other stations to serve), cut
// by SIGKILL once part of it reached the broker: after the restart every
// record reaches the collector (a few twice, which it is told to expect).
TEST(MqttJournalTest, ASigkilledCatchUpLongerThanThePacketIdentifiersLosesNoRecord) {
  REQUIRE_ISOLATED_NETWORK();
  constexpr int Records = 66000;
  Broker broker(Unbounded);
  ASSERT_TRUE(broker.Start());
  Subscriber subscriber(broker.Port(), "scales/till-1/#");
  ASSERT_TRUE(subscriber.Subscribed());
  SimulatedScale scale({"--protocol", "1"});
  Station station;
  UseScale(station, scale);
  UseBroker(station, broker.Port());
  WriteLargeLog(station.LogFile(), Section, Records);

  std::set<long> numbers;
  size_t counted = 0;
  const auto received = [&] {
    const auto& messages = subscriber.Messages();
    for (; counted < messages.size(); ++counted)
      if (messages[counted].rfind("scales/till-1/weighing ", 0) == 0)
        numbers.insert(Field(messages[counted], "number"));
    return numbers.size();
  };
  {
    ChildProcess display = station.Start();
    ASSERT_TRUE(subscriber.WaitUntil([&] {
      return !subscriber.Payloads("scales/till-1/status").empty();
    }, 10s)) << display.Stderr();
    broker.Pause();
    std::this_thread::sleep_for(3s);
    broker.Resume();
    // Cut as soon as the station notes what the broker took.
    ASSERT_TRUE(WaitFor([&] { return !IniFile(station.SettingsFile()).Read("Mqtt_Acked", Section).empty(); },
                        30s, 1ms)) << display.Stderr();
    kill(display.Pid(), SIGKILL);
    display.Wait(5s);
    subscriber.Take();
    ASSERT_LT(received(), static_cast<size_t>(Records)) << "the cut falls within the catch-up";
  }
  ChildProcess display = station.Start();
  subscriber.WaitUntil([&] { return received() >= static_cast<size_t>(Records); }, 60s);
  std::vector<long> missing;
  for (long number = 1; number <= Records; ++number)
    if (!numbers.count(number)) missing.push_back(number);
  EXPECT_TRUE(missing.empty()) << missing.size() << " records never reached the broker, from "
                               << missing.front() << "; the mark: "
                               << IniFile(station.SettingsFile()).Read("Mqtt_Acked", Section);
  EXPECT_LE(subscriber.Payloads("scales/till-1/weighing").size(), static_cast<size_t>(Records) + 25000)
      << "only what the cut left unmarked goes twice";
  EXPECT_EQ(display.Stop(SIGTERM, 10s), 0) << display.Stderr();
}

// The payloads about one record, in the order received.
std::vector<std::string> AboutRecord(const Subscriber& subscriber, long number) {
  std::vector<std::string> about;
  for (const std::string& payload : subscriber.Payloads("scales/till-1/weighing"))
    if (Field(payload, "number") == number) about.push_back(payload);
  return about;
}

// The same load settling again rewrites its record while the broker is
// away, once while the station runs on and once before a restart: each new
// version reaches the collector, saying which version it is.
TEST(MqttJournalTest, ARecordRewrittenWhileTheBrokerIsAwayArrivesInItsNewestVersion) {
  REQUIRE_ISOLATED_NETWORK();
  Broker broker(Unbounded);
  ASSERT_TRUE(broker.Start());
  Subscriber subscriber(broker.Port(), "scales/till-1/weighing");
  ASSERT_TRUE(subscriber.Subscribed());
  SimulatedScale scale({"--protocol", "1", "--stdin"});
  Station station;
  UseScale(station, scale);
  UseBroker(station, broker.Port());
  auto display = std::make_unique<ChildProcess>(station.Start());
  ASSERT_TRUE(display->WaitForLine("Panel_Scale\t0,000 kg", 10s)) << display->Stderr();
  Weigh(station, *display, scale, "1.1", "1,100 kg", false);
  ASSERT_TRUE(subscriber.WaitUntil([&] { return !AboutRecord(subscriber, 1).empty(); }, 10s))
      << display->Stderr();
  broker.Stop();
  Weigh(station, *display, scale, "1.6", "1,600 kg", false);
  ASSERT_TRUE(broker.Start());
  EXPECT_TRUE(subscriber.WaitUntil([&] { return AboutRecord(subscriber, 1).size() >= 2; }, 15s))
      << display->Stderr();
  broker.Stop();
  Weigh(station, *display, scale, "1.7", "1,700 kg", false);
  EXPECT_EQ(display->Stop(SIGTERM, 10s), 0);
  ASSERT_TRUE(broker.Start());
  display = std::make_unique<ChildProcess>(station.Start());
  EXPECT_TRUE(subscriber.WaitUntil([&] { return AboutRecord(subscriber, 1).size() >= 3; }, 15s))
      << display->Stderr();
  std::this_thread::sleep_for(500ms);
  subscriber.Take();

  const std::vector<std::string> versions = AboutRecord(subscriber, 1);
  ASSERT_EQ(versions.size(), 3u) << ::testing::PrintToString(versions);
  const char* const weights[] = {"1,100 kg", "1,600 kg", "1,700 kg"};
  for (size_t i = 0; i < versions.size(); ++i) {
    EXPECT_NE(TextField(versions[i], "line").find(weights[i]), std::string::npos) << versions[i];
    EXPECT_EQ(Field(versions[i], "revision"), static_cast<long>(i + 1)) << versions[i];
  }
  const std::string logText = FileText(station.LogFile());
  EXPECT_EQ(logText.find("000002="), std::string::npos) << "one record, rewritten\n" << logText;
  EXPECT_EQ(display->Stop(SIGTERM, 10s), 0);
}

// 2026-12-15T14:03:05+03:00 as a moment; -1 when it is not that shape.
std::time_t Moment(const std::string& iso) {
  std::tm parts{};
  const char* rest = strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
  int hours = 0, minutes = 0;
  char sign = 0;
  if (!rest || std::sscanf(rest, "%c%2d:%2d", &sign, &hours, &minutes) != 3 ||
      (sign != '+' && sign != '-'))
    return -1;
  const long offset = (sign == '-' ? -1 : 1) * (hours * 3600L + minutes * 60L);
  return timegm(&parts) - offset;
}

// A record written in Moscow under a Russian locale, sent after a restart
// under an English one in UTC, carries the moment it was weighed with the
// zone it was weighed in.
TEST(MqttJournalTest, ARecordSentAfterARestartInAnotherLocaleAndZoneKeepsItsTrueTime) {
  REQUIRE_ISOLATED_NETWORK();
  Broker broker(Unbounded);
  SimulatedScale scale({"--protocol", "1", "--stdin"});
  Station station;
  UseScale(station, scale);
  UseBroker(station, broker.Port());
  std::time_t weighed = 0;
  {
    ChildProcess display = station.Start({}, {"TZ=Europe/Moscow"});
    ASSERT_TRUE(display.WaitForLine("Panel_Scale\t0,000 kg", 10s)) << display.Stderr();
    weighed = std::time(nullptr);
    Weigh(station, display, scale, "1.1", "1,100 kg");
    EXPECT_EQ(display.Stop(SIGTERM, 10s), 0);
  }
  ASSERT_TRUE(broker.Start());
  Subscriber subscriber(broker.Port(), "scales/till-1/weighing");
  ASSERT_TRUE(subscriber.Subscribed());
  ChildProcess display = station.Start({}, {"LC_ALL=en_US.UTF-8", "TZ=UTC"});
  ASSERT_TRUE(subscriber.WaitUntil([&] { return !AboutRecord(subscriber, 1).empty(); }, 15s))
      << display.Stderr();
  const std::string time = TextField(AboutRecord(subscriber, 1).front(), "time");
  EXPECT_TRUE(std::regex_match(time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+03:00)")))
      << time;
  EXPECT_LE(std::abs(Moment(time) - weighed), 5) << time;
  EXPECT_EQ(display.Stop(SIGTERM, 10s), 0);
}

// Two displays side by side on one computer, neither given a station name,
// stay connected each under its own name. A client that takes one's
// identity over is named as such, and the display comes back after a
// growing wait, not at once each time.
TEST(MqttJournalTest, DisplaysSideBySideKeepTheirConnectionsAndATakeOverIsNamed) {
  REQUIRE_ISOLATED_NETWORK();
  Broker broker(Unbounded);
  ASSERT_TRUE(broker.Start());
  Subscriber subscriber(broker.Port(), "scales/+/status");
  ASSERT_TRUE(subscriber.Subscribed());
  SimulatedScale firstScale({"--protocol", "1"});
  SimulatedScale secondScale({"--protocol", "1"});
  Station first, second;
  UseScale(first, firstScale);
  UseScale(second, secondScale);
  UseBroker(first, broker.Port(), "");
  UseBroker(second, broker.Port(), "");
  ChildProcess one = first.Start();
  ChildProcess two = second.Start();
  const auto online = [&] {
    std::set<std::string> topics;
    for (const std::string& message : subscriber.Messages())
      if (message.size() > 7 && message.compare(message.size() - 7, 7, " online") == 0)
        topics.insert(message);
    return topics;
  };
  EXPECT_TRUE(subscriber.WaitUntil([&] { return online().size() >= 2; }, 10s))
      << ::testing::PrintToString(subscriber.Messages()) << one.Stderr() << two.Stderr();
  std::this_thread::sleep_for(4s);
  subscriber.Take();
  EXPECT_EQ(online().size(), 2u) << "two names";
  EXPECT_EQ(subscriber.Messages().size(), 2u) << "each online once, never offline\n"
                                              << ::testing::PrintToString(subscriber.Messages());
  EXPECT_EQ(Occurrences(broker.Log(), "already connected"), 0u) << broker.Log();

  std::smatch client;
  const std::string started = one.Stderr();
  ASSERT_TRUE(std::regex_search(started, client, std::regex(R"(client id ([^ )]+))"))) << started;
  ChildProcess intruder({"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p",
                         std::to_string(broker.Port()), "-t", "nothing", "-i", client[1]});
  // A broker that says so (MQTT 5) is believed at once; one that only
  // closes is, the second time the connection ends soon after it was made.
  const std::string takenOver = "with this station's client id";
  EXPECT_TRUE(WaitFor([&] { return one.Stderr().find(takenOver) != std::string::npos; }, 10s, 50ms))
      << one.Stderr();
  std::this_thread::sleep_for(8s);
  const std::string err = one.Stderr();
  EXPECT_LE(Occurrences(err, "connected\n"), 4u) << "a growing wait, not a flap\n" << err;
  EXPECT_EQ(two.Stderr().find(takenOver), std::string::npos) << two.Stderr();
  EXPECT_EQ(one.Stop(SIGTERM, 10s), 0);
  EXPECT_EQ(two.Stop(SIGTERM, 10s), 0);
}

// The weight changes all the time; while the broker is away the publisher
// waits instead of spinning, in every outage.
TEST(MqttJournalTest, WhileTheBrokerIsAwayTheStationWaitsInsteadOfSpinning) {
  REQUIRE_ISOLATED_NETWORK();
  Broker broker(Unbounded);
  ASSERT_TRUE(broker.Start());
  std::string steps;
  for (int step = 0; step < 1500; ++step)
    steps += (step ? ";" : "") + std::string("weight ") + std::to_string(1 + step % 7) + ";wait 0.03";
  // A scale that sends a frame every 20 ms by itself: a weight message is
  // nearly always waiting for its turn.
  SimulatedScale scale({"--protocol", "2", "--interval", "20", "--script", steps});
  Station station;
  UseScale(station, scale, 2);
  UseBroker(station, broker.Port());
  Subscriber subscriber(broker.Port(), "scales/till-1/weight");
  ASSERT_TRUE(subscriber.Subscribed());
  ChildProcess display = station.Start();
  ASSERT_TRUE(subscriber.WaitUntil([&] { return subscriber.Messages().size() >= 5; }, 10s))
      << display.Stderr();
  const auto cpuOver = [&](std::chrono::milliseconds stretch) {
    const CpuMeter meter(display.Pid());
    std::this_thread::sleep_for(stretch);
    return 100.0 * static_cast<double>(meter.Used().count()) /
           static_cast<double>(meter.Elapsed().count());
  };
  const double connected = cpuOver(2s);
  for (int outage = 0; outage < 4; ++outage) {
    SCOPED_TRACE("outage " + std::to_string(outage + 1));
    broker.Stop();
    std::this_thread::sleep_for(300ms);
    const double away = cpuOver(1500ms);
    EXPECT_LT(away, connected * 1.5 + 5) << "% of a core; connected: " << connected;
    ASSERT_TRUE(broker.Start());
    std::this_thread::sleep_for(1500ms);
  }
  EXPECT_EQ(display.Stop(SIGTERM, 10s), 0);
}

// A chain sorts its stations into levels of its own: a prefix, and levels
// in the station's name; the station says what it runs in a JSON status.
TEST(MqttJournalTest, TopicLevelsOfThePrefixAndTheStationNameAndAJsonStatus) {
  REQUIRE_ISOLATED_NETWORK();
  Broker broker(Unbounded);
  ASSERT_TRUE(broker.Start());
  Subscriber subscriber(broker.Port(), "chain/shop1/#");
  ASSERT_TRUE(subscriber.Subscribed());
  SimulatedScale scale({"--protocol", "1", "--stdin"});
  Station station;
  UseScale(station, scale);
  UseBroker(station, broker.Port(), "shop1/till1");
  station.SetText("Integration", "Mqtt_Prefix", "chain");
  ChildProcess display = station.Start();
  ASSERT_TRUE(display.WaitForLine("Panel_Scale\t0,000 kg", 10s)) << display.Stderr();
  Weigh(station, display, scale, "1.1", "1,100 kg");
  EXPECT_TRUE(subscriber.WaitUntil([&] {
    return !subscriber.Payloads("chain/shop1/till1/weighing").empty() &&
           !subscriber.Payloads("chain/shop1/till1/info").empty();
  }, 10s)) << ::testing::PrintToString(subscriber.Messages()) << display.Stderr();
  EXPECT_EQ(subscriber.Payloads("chain/shop1/till1/status"), std::vector<std::string>{"online"});
  const std::vector<std::string> info = subscriber.Payloads("chain/shop1/till1/info");
  ASSERT_FALSE(info.empty());
  EXPECT_EQ(TextField(info.back(), "version"), SCALE_DISPLAY_VERSION) << info.back();
  EXPECT_EQ(TextField(info.back(), "scale"), Section) << info.back();
  EXPECT_EQ(TextField(info.back(), "station"), "shop1/till1") << info.back();
  EXPECT_EQ(display.Stop(SIGTERM, 10s), 0);
}

}  // namespace
}  // namespace scale::testing
