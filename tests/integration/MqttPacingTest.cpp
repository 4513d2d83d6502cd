// The publisher against a real broker, fed by a log in memory: how a long
// catch-up goes out, what it notes, what goes first, and how a fleet of
// stations comes back after the broker was away.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "e2e_integration/Broker.h"
#include "output/integration/MqttPublisher.h"
#include "support/RawHttp.h"
#include "support/WaitFor.h"

namespace scale {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Broker;
using testing::ChildProcess;
using testing::Subscriber;
using testing::Unbounded;

const char* const Section = "Настольные весы серии DQ-E (протокол N2)";

RecordedWeighing Record(int32_t number) {
  RecordedWeighing weighing;
  weighing.section = Section;
  weighing.number = number;
  weighing.line = ">  15.12.2026 14:03:05   Vezom   1,000 kg";
  weighing.value = 1.0;
  weighing.unit = "kg";
  weighing.time = "2026-12-15T14:03:05+03:00";
  weighing.log = "log-1";
  weighing.revision = 1;
  return weighing;
}

// A log of numbered records in one section, as the publisher reads it, and
// the mark it is given.
struct MemoryLog {
  explicit MemoryLog(int32_t records) : count(records) {}
  std::atomic<int32_t> count;
  std::atomic<int32_t> highestRead{0};
  std::atomic<int> marksWritten{0};
  std::atomic<int32_t> mark{0};

  MqttStore Store() {
    return {[] { return std::string("log-1"); },
            [] { return std::vector<std::string>{Section}; },
            [this](const std::string&, int32_t after, size_t limit) {
              WeighingsPage page;
              const int32_t last = count;
              for (int32_t number = after + 1; number <= last && page.weighings.size() < limit; ++number)
                page.weighings.push_back(Record(number));
              if (!page.weighings.empty()) {
                const int32_t read = page.weighings.back().number;
                for (int32_t seen = highestRead; seen < read && !highestRead.compare_exchange_weak(seen, read);) {
                }
              }
              page.more = !page.weighings.empty() && page.weighings.back().number < last;
              page.last = last;
              return page;
            },
            [this](const std::string&, const std::string&) { return MqttMark{mark.load(), 1}; },
            [this](const std::string&, const std::string&, MqttMark acknowledged) {
              ++marksWritten;
              mark = acknowledged.number;
            }};
  }
};

MqttOptions Options(int port, const std::string& station) {
  MqttOptions options;
  options.host = "127.0.0.1";
  options.port = port;
  options.station = station;
  return options;
}

// Where in the messages the record numbered `number` first came; -1: never.
long IndexOfRecord(const std::vector<std::string>& messages, int32_t number) {
  const std::string field = "\"number\": " + std::to_string(number) + ",";
  for (size_t i = 0; i < messages.size(); ++i)
    if (messages[i].find("/weighing ") != std::string::npos &&
        messages[i].find(field) != std::string::npos)
      return static_cast<long>(i);
  return -1;
}

// The broker freezes in the middle of a long catch-up: the publisher reads
// no further into the log than a small window past what the broker has
// taken, and says on stderr how far it has got.
TEST(MqttPacingTest, ALongCatchUpWaitsForTheBrokerAndSaysHowFarItGot) {
  Broker broker(Unbounded);
  ASSERT_TRUE(broker.Start());
  Subscriber collector(broker.Port(), "scales/pace/weighing");
  ASSERT_TRUE(collector.Subscribed());
  MemoryLog log(20000);
  IntegrationHub hub{[] { return int64_t{1000}; }};
  MqttPublisher publisher(hub, Options(broker.Port(), "pace"), log.Store());
  std::string whyNot;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(publisher.Start(whyNot)) << whyNot;
  const bool started = collector.WaitUntil([&] { return !collector.Messages().empty(); }, 10s);
  broker.Pause();
  std::this_thread::sleep_for(2s);
  collector.Take();
  const size_t delivered = collector.Messages().size();
  const int32_t read = log.highestRead;
  broker.Resume();
  const bool all = collector.WaitUntil([&] { return collector.Messages().size() >= 20000; }, 60s);
  publisher.Stop();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(started) << err;
  EXPECT_LE(read, static_cast<int32_t>(delivered) + 2500)
      << "read from the log while the broker took nothing; delivered " << delivered;
  EXPECT_TRUE(all) << collector.Messages().size();
  EXPECT_NE(err.find("catching up with 20000 records of " + std::string(Section)), std::string::npos)
      << err;
  EXPECT_NE(err.find("all 20000 records sent"), std::string::npos) << err;
}

// The mark of what the broker acknowledged is written now and then, not
// once for each record; the last one is written before the publisher ends.
TEST(MqttPacingTest, TheMarkIsWrittenAtMostAboutOnceASecond) {
  Broker broker(Unbounded);
  ASSERT_TRUE(broker.Start());
  MemoryLog log(5000);
  IntegrationHub hub{[] { return int64_t{1000}; }};
  MqttPublisher publisher(hub, Options(broker.Port(), "marks"), log.Store());
  std::string whyNot;
  const auto start = Clock::now();
  ASSERT_TRUE(publisher.Start(whyNot)) << whyNot;
  EXPECT_TRUE(testing::WaitFor([&] { return log.mark == 5000; }, 30s, 10ms)) << log.mark;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
  publisher.Stop();
  EXPECT_EQ(log.mark, 5000);
  EXPECT_LE(log.marksWritten, seconds + 3) << "in " << seconds << " s";
}

// A weighing and a change of the weight in the middle of a long catch-up go
// out before the catch-up ends.
TEST(MqttPacingTest, LiveMessagesGoBeforeTheRestOfACatchUp) {
  Broker broker(Unbounded);
  ASSERT_TRUE(broker.Start());
  Subscriber collector(broker.Port(), "scales/live/#");
  ASSERT_TRUE(collector.Subscribed());
  constexpr int32_t Records = 30000;
  MemoryLog log(Records);
  IntegrationHub hub{[] { return int64_t{1000}; }};
  hub.ShowConnection(true);
  MqttPublisher publisher(hub, Options(broker.Port(), "live"), log.Store());
  std::string whyNot;
  ASSERT_TRUE(publisher.Start(whyNot)) << whyNot;
  ASSERT_TRUE(collector.WaitUntil([&] { return IndexOfRecord(collector.Messages(), 1) >= 0; }, 10s));
  hub.ShowReading(WeightReading(ThousandthsOfKilogram, 2.5));
  log.count = Records + 1;
  hub.Recorded(Record(Records + 1));
  EXPECT_TRUE(collector.WaitUntil([&] {
    return IndexOfRecord(collector.Messages(), Records) >= 0 &&
           IndexOfRecord(collector.Messages(), Records + 1) >= 0;
  }, 60s));
  publisher.Stop();
  const auto& messages = collector.Messages();
  const long last = IndexOfRecord(messages, Records);
  EXPECT_LT(IndexOfRecord(messages, Records + 1), last) << "the live weighing waited";
  const auto weight = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
    return m.rfind("scales/live/weight ", 0) == 0 && m.find("\"value\": 2.5") != std::string::npos;
  });
  ASSERT_NE(weight, messages.end()) << "no weight message";
  EXPECT_LT(weight - messages.begin(), last) << "the live weight waited";
}

// Stations that lost the broker at the same moment do not all come back at
// the same moment.
TEST(MqttPacingTest, StationsThatLostTheBrokerTogetherComeBackSpreadOut) {
  Broker broker(Unbounded);
  ASSERT_TRUE(broker.Start());
  constexpr int Stations = 8;
  IntegrationHub hub{[] { return int64_t{1000}; }};
  std::mutex mutex;
  std::vector<Clock::time_point> back;
  std::vector<std::unique_ptr<MqttPublisher>> fleet;
  MemoryLog log(0);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < Stations; ++i) {
    fleet.push_back(std::make_unique<MqttPublisher>(
        hub, Options(broker.Port(), "fleet-" + std::to_string(i)), log.Store(),
        [&](const std::string& status) {
          std::lock_guard lock(mutex);
          if (status.empty()) back.push_back(Clock::now());
        }));
    std::string whyNot;
    ASSERT_TRUE(fleet.back()->Start(whyNot)) << whyNot;
  }
  std::this_thread::sleep_for(1s);
  broker.Stop();
  std::this_thread::sleep_for(2500ms);
  ASSERT_TRUE(broker.Start());
  const bool all = testing::WaitFor([&] {
    std::lock_guard lock(mutex);
    return back.size() >= Stations;
  }, 20s, 20ms);
  for (auto& publisher : fleet) publisher->Stop();
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::lock_guard lock(mutex);
  ASSERT_TRUE(all) << back.size() << "\n" << err;
  const auto [first, last] = std::minmax_element(back.begin(), back.end());
  EXPECT_GE(*last - *first, 300ms) << "all came back within "
                                   << std::chrono::duration_cast<std::chrono::milliseconds>(*last - *first).count()
                                   << " ms";
}

}  // namespace
}  // namespace scale
