// Brokers that fail the display in every way it can: it says why once per
// kind of failure, never the password, and comes back whenever it can.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <csignal>
#include <mutex>
#include <thread>

#include "e2e_integration/Broker.h"
#include "support/IsolatedNetwork.h"
#include "support/RawHttp.h"
#include "support/Station.h"
#include "support/WaitFor.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* Password = "s3cret-pass-77";

// MQTT to a broker on this port, as user "till".
void UseBroker(const Station& station, int port, bool tls = false) {
  station.SetText("Integration", "Mqtt_On", "1");
  station.SetText("Integration", "Mqtt_Host", "127.0.0.1");
  station.SetText("Integration", "Mqtt_Port", std::to_string(port));
  station.SetText("Integration", "Mqtt_Station", "till-1");
  station.SetText("Integration", "Mqtt_User", "till");
  station.SetText("Integration", "Mqtt_Password", Password);
  if (tls) station.SetText("Integration", "Mqtt_Tls", "1");
}

// Whether the display said `part` on stderr within the limit; what it said.
bool Said(ChildProcess& display, const std::string& part, std::chrono::milliseconds limit,
          std::string& err) {
  return WaitFor([&] { return (err = display.Stderr()).find(part) != std::string::npos; }, limit,
                 50ms);
}

// A server that is not a broker: each connection gets `answer` once
// something came (nothing when `answer` is empty: a silent port, which
// keeps the connection open) and is then closed. It notes when each came.
class FakeServer {
 public:
  explicit FakeServer(int port, std::string answer) : answer_(std::move(answer)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 8);
    thread_ = std::thread([this] {
      std::vector<int> silent;
      while (!stop_) {
        pollfd ready{listener_, POLLIN, 0};
        if (poll(&ready, 1, 50) <= 0) continue;
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        {
          std::lock_guard lock(mutex_);
          arrivals_.push_back(Clock::now());
        }
        if (answer_.empty()) {
          silent.push_back(fd);
          continue;
        }
        pollfd request{fd, POLLIN, 0};
        poll(&request, 1, 1000);
        send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(20ms);
        close(fd);
      }
      for (const int fd : silent) close(fd);
    });
  }
  ~FakeServer() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
  }
  std::vector<Clock::time_point> Arrivals() {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  std::string answer_;
  int listener_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Clock::time_point> arrivals_;
};

// A display of its own on a simulated scale, and what answers on its
// broker's port.
struct FaultRun {
  TempDir brokerDir;
  int port = FreeLoopbackPort();
  std::unique_ptr<FakeServer> server;
  std::unique_ptr<Broker> broker;
  SimulatedScale scale{{"--protocol", "1"}};
  Station station;
  std::unique_ptr<ChildProcess> display;

  void StartDisplay(bool tls) {
    UseScale(station, scale);
    UseBroker(station, port, tls);
    display = std::make_unique<ChildProcess>(station.Start());
  }
};

// A junk answer on the broker's port: the display tries again after about
// 1 s, then about 2 s (each wait drawn from its second half, so that
// stations do not come back all at once), and reaches the real broker that
// takes the port afterwards.
TEST(MqttFaultTest, JunkFromTheBrokerPortIsRetriedWithBackoffUntilARealBrokerAnswers) {
  REQUIRE_ISOLATED_NETWORK();
  const int port = FreeLoopbackPort();
  auto junk = std::make_unique<FakeServer>(port, std::string("\x20\x02\x00\x05junk, not MQTT at all\r\n"));
  SimulatedScale scale({"--protocol", "1"});
  Station station;
  UseScale(station, scale);
  UseBroker(station, port);
  ChildProcess display = station.Start();
  ASSERT_TRUE(WaitFor([&] { return junk->Arrivals().size() >= 3; }, 8s, 20ms)) << display.Stderr();
  const auto arrivals = junk->Arrivals();
  const auto gap = [&](size_t i) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[i] - arrivals[i - 1]);
  };
  EXPECT_GE(gap(1), 450ms);
  EXPECT_LT(gap(1), 1300ms);
  EXPECT_GE(gap(2), 950ms) << "the wait doubles";
  EXPECT_LT(gap(2), 2400ms);
  junk->Stop();

  TempDir brokerDir;
  Broker broker(brokerDir, port);
  ASSERT_TRUE(broker.Start());
  ChildProcess subscriber({"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port),
                           "-t", "scales/till-1/status", "-v"});
  EXPECT_TRUE(WaitFor([&] {
    while (auto line = subscriber.ReadLine(10ms))
      if (*line == "scales/till-1/status online") return true;
    return false;
  }, 8s, 50ms)) << display.Stderr();
  const std::string err = display.Stderr();
  EXPECT_EQ(Occurrences(err, "MQTT"), 3u) << "started, the junk once, connected\n" << err;
  EXPECT_EQ(err.find(Password), std::string::npos) << err;
  EXPECT_EQ(display.Stop(SIGTERM, 10s), 0);
}

// Each kind of failure is said once on stderr, however often it recurs.
TEST(MqttFaultTest, EachKindOfFailureIsSaidOnceWithoutThePassword) {
  REQUIRE_ISOLATED_NETWORK();
  TempDir dir;
  const std::string passwords = dir.File("passwords");
  ChildProcess made({"/usr/bin/mosquitto_passwd", "-c", "-b", passwords, "till", "right-one"});
  ASSERT_EQ(made.Wait(10s), 0) << made.Stderr();
  struct Case {
    const char* what;
    std::string brokerConfig;  // "" for no broker at all
    bool tls;
    const char* said;  // a part of the message
  };
  const Case cases[] = {
      {"the broker refuses the account",
       "allow_anonymous false\npassword_file " + passwords + "\n", false, "not authorised"},
      {"TLS to a broker without it", "allow_anonymous true\n", true, "TLS"},
      {"nothing listens", "", false, "Connection refused"},
  };
  // All at once, each a display of its own with its broker.
  std::vector<std::unique_ptr<FaultRun>> runs;
  for (const Case& c : cases) {
    auto run = std::make_unique<FaultRun>();
    run->broker = std::make_unique<Broker>(run->brokerDir, run->port, c.brokerConfig);
    if (!c.brokerConfig.empty()) {
      ASSERT_TRUE(run->broker->Start()) << c.what;
    }
    run->StartDisplay(c.tls);
    runs.push_back(std::move(run));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    std::string err;
    EXPECT_TRUE(Said(*runs[i]->display, cases[i].said, 5s, err)) << err;
  }
  std::this_thread::sleep_for(1500ms);  // one more try, 1 s after the first
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string err = runs[i]->display->Stderr();
    EXPECT_EQ(Occurrences(err, cases[i].said), 1u) << err;
    EXPECT_EQ(err.find(Password), std::string::npos) << err;
    EXPECT_EQ(runs[i]->display->Stop(SIGTERM, 10s), 0);
  }
}

// What answers on the broker's port, when it is not a broker, is named:
// an HTTP server, a TLS server while Mqtt_Tls is 0, junk, or nothing at all.
TEST(MqttFaultTest, WhatAnswersInsteadOfABrokerIsNamed) {
  REQUIRE_ISOLATED_NETWORK();
  TempDir dir;
  ChildProcess made({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                     dir.File("key.pem"), "-out", dir.File("cert.pem"), "-subj", "/CN=localhost",
                     "-days", "2"});
  ASSERT_EQ(made.Wait(30s), 0) << made.Stderr();
  struct Case {
    const char* what;
    std::string answer;  // of a fake server; "" with a TLS broker: silent
    bool tlsBroker;
    const char* said;
  };
  const Case cases[] = {
      {"an HTTP server", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       false, "an HTTP server answers"},
      {"a TLS server", "", true, "a TLS server answers (Mqtt_Tls=1"},
      {"junk", "\xde\xad\xbe\xef and more junk\r\n", false,
       "the answer is not MQTT (it begins de ad be ef"},
      {"a silent port", "", false, "nothing answered within 10 s"},
  };
  std::vector<std::unique_ptr<FaultRun>> runs;
  for (const Case& c : cases) {
    auto run = std::make_unique<FaultRun>();
    if (c.tlsBroker) {
      run->broker = std::make_unique<Broker>(
          run->brokerDir, run->port,
          "certfile " + dir.File("cert.pem") + "\nkeyfile " + dir.File("key.pem") +
              "\nallow_anonymous true\n");
      ASSERT_TRUE(run->broker->Start()) << c.what;
    } else {
      run->server = std::make_unique<FakeServer>(run->port, c.answer);
    }
    run->StartDisplay(false);
    runs.push_back(std::move(run));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    std::string err;
    EXPECT_TRUE(Said(*runs[i]->display, cases[i].said, 15s, err)) << err;
    EXPECT_EQ(Occurrences(err, "MQTT broker"), 1u) << "said once\n" << err;
    EXPECT_EQ(runs[i]->display->Stop(SIGTERM, 10s), 0);
  }
}

}  // namespace
}  // namespace scale::testing
