#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "output/integration/MqttPublisher.h"
#include "support/RawHttp.h"

namespace scale {
namespace {

using namespace std::chrono_literals;

// What the window's status line gets: why the broker cannot be reached,
// once however often it is tried, without the password.
TEST(MqttStatusTest, StatusListenerHearsWhyOnceAndNeverThePassword) {
  IntegrationHub hub{[] { return int64_t{1000}; }};
  MqttOptions options;
  options.host = "127.0.0.1";
  options.port = testing::FreeLoopbackPort();  // nothing listens there
  options.user = "till";
  options.password = "s3cret-pass-77";
  options.station = "till-1";
  MqttStore store{[] { return std::string(); }, [] { return std::vector<std::string>(); },
                  [](const std::string&, int32_t, size_t) { return WeighingsPage(); },
                  [](const std::string&, const std::string&) { return MqttMark(); },
                  [](const std::string&, const std::string&, MqttMark) {}};
  std::mutex mutex;
  std::vector<std::string> statuses;
  MqttPublisher publisher(hub, options, store, [&](const std::string& status) {
    std::lock_guard lock(mutex);
    statuses.push_back(status);
  });
  std::string whyNot;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(publisher.Start(whyNot)) << whyNot;
  std::this_thread::sleep_for(1500ms);  // the first attempt and the one after 1 s
  publisher.Stop();
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::lock_guard lock(mutex);
  ASSERT_EQ(statuses.size(), 1u) << err;
  EXPECT_EQ(statuses[0], "MQTT 127.0.0.1:" + std::to_string(options.port) +
                             ": брокер недоступен (Connection refused)");
  EXPECT_EQ(err.find(options.password), std::string::npos) << err;
  EXPECT_NE(err.find("cannot reach it: Connection refused; trying again"), std::string::npos) << err;
}

// A prefix or a station name is topic levels as written, or refused.
TEST(MqttTopicTest, LevelsAreTakenAsWrittenOrRefusedWithTheReason) {
  const struct {
    std::string levels;
    const char* why;  // "" when valid
  } cases[] = {
      {"scales", ""},
      {"chain/shop1", ""},
      {"shop1/till 2", ""},
      {"", "empty"},
      {"shop1/+", "wildcard"},
      {"chain/#", "wildcard"},
      {std::string("a\0b", 3), "NUL"},
      {"/shop1", "empty level"},
      {"shop1/", "empty level"},
      {"shop1//till1", "empty level"},
      {std::string(1025, 'x'), "longer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.levels.substr(0, 20));
    std::string whyNot;
    EXPECT_EQ(ValidTopicLevels(c.levels, whyNot), *c.why == '\0');
    EXPECT_NE(whyNot.find(c.why), std::string::npos) << whyNot;
  }
}

}  // namespace
}  // namespace scale
