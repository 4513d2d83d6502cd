// Clients that misbehave against the JSON interface of the real display:
// each is bounded in time and count, and the display goes on serving.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <iostream>
#include <thread>

#include "support/ProcessFigures.h"
#include "output/integration/HttpInterface.h"
#include "support/HttpStation.h"
#include "support/IsolatedNetwork.h"
#include "support/WaitFor.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::chrono::milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Whether the server closed the connection (or reset it) within the limit;
// what it sent meanwhile goes into `answer`.
bool ClosedByServer(int fd, std::chrono::milliseconds limit, std::string* answer = nullptr) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>((end - Clock::now()) / 1ms) + 1) <= 0) continue;
    char buffer[4096];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return true;
    if (answer) answer->append(buffer, static_cast<size_t>(got));
  }
  return false;
}

// Twenty-four clients send their request head a byte a second: each is cut
// off once its few seconds are up, and meanwhile a fresh /weight answers at
// once. Connections past the limit are refused at once, not queued.
TEST(HttpFaultTest, SlowClientsAreCutOffAndThoseWaitingLongestMakeRoomPastTheLimit) {
  REQUIRE_ISOLATED_NETWORK();
  HttpStation station;
  ASSERT_TRUE(station.Start()) << station.Display().Stderr();
  const int port = station.Port();

  constexpr int SlowClients = 24;
  std::atomic<int> cutOff{0};
  std::atomic<long> longestHeld{0};
  std::vector<std::thread> slow;
  const std::string head = "GET /weight HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(20, 'z');
  for (int i = 0; i < SlowClients; ++i) {
    slow.emplace_back([&] {
      const int fd = ConnectLoopback(port);
      if (fd < 0) return;
      const auto start = Clock::now();
      for (size_t at = 0; at < head.size() && Since(start) < 9s; ++at) {
        if (send(fd, &head[at], 1, MSG_NOSIGNAL) != 1 || ClosedByServer(fd, 1s)) {
          ++cutOff;
          longestHeld = std::max<long>(longestHeld, Since(start).count());
          break;
        }
      }
      close(fd);
    });
  }
  std::this_thread::sleep_for(1500ms);
  for (int i = 0; i < 5; ++i) {
    const HttpAnswer weight = RawHttp(port, Request("GET", "/weight", port), 3s);
    EXPECT_EQ(weight.status, 200) << weight.head;
    EXPECT_LT(weight.took, 100ms) << "a fresh /weight while slow clients hold on";
  }

  // More idle connections than the limit: past it, those that have waited
  // longest for their request make room at once (the slow clients, then
  // the first idle ones).
  std::vector<int> idle;
  for (int i = 0; i < HttpInterface::MaxConnections + 16; ++i) idle.push_back(ConnectLoopback(port));
  // (While the server has yet to take up the newest, there may be none to
  // close: a new one is then refused at once, 503.)
  std::this_thread::sleep_for(50ms);
  std::vector<bool> closedAtOnce;
  for (int fd : idle) {
    pollfd ready{fd, POLLIN, 0};
    char head[13] = {};
    const bool ready_ = fd >= 0 && poll(&ready, 1, 0) == 1;
    const ssize_t got = ready_ ? recv(fd, head, 12, MSG_DONTWAIT) : 1;
    closedAtOnce.push_back(fd < 0 || (ready_ && (got <= 0 || std::string(head) == "HTTP/1.1 503")));
  }
  EXPECT_GE(std::count(closedAtOnce.begin(), closedAtOnce.end(), true), 16)
      << "as many closed or refused within 50 ms as went past the limit, less the slow clients";

  for (std::thread& client : slow) client.join();
  EXPECT_EQ(cutOff, SlowClients) << "every slow client is cut off";
  EXPECT_LT(longestHeld, 7000) << "ms before the last slow client was cut off";
  int closedIdle = 0;
  for (int fd : idle) {
    if (fd >= 0 && ClosedByServer(fd, 6s)) ++closedIdle;
    if (fd >= 0) close(fd);
  }
  EXPECT_GE(closedIdle, HttpInterface::MaxConnections - SlowClients)
      << "idle connections are closed when their time for a request is up";
  // The connections closed here count until the server has seen them go
  // (on a busy machine a moment later): until then a new one may get 503.
  HttpAnswer after;
  const auto gone = Clock::now();
  EXPECT_TRUE(WaitFor([&] {
    after = RawHttp(port, Request("GET", "/weight", port), 3s);
    return after.status == 200;
  }, 10s, 50ms)) << "the weight answers once the flood is gone: " << after.head;
  EXPECT_LT(Since(gone), 3s) << "before the server had seen the closed connections go";
  EXPECT_EQ(station.Display().Stop(SIGTERM, 10s), 0);
}

// Request heads past the limit get 431 and cost no memory; bodies past the
// limit get 413 whatever their encoding, and the command is not carried out.
TEST(HttpFaultTest, OversizedHeadsAndBodiesAreRefusedAndCostNoMemory) {
  REQUIRE_ISOLATED_NETWORK();
  HttpStation station;
  ASSERT_TRUE(station.Start()) << station.Display().Stderr();
  const int port = station.Port();
  ASSERT_EQ(RawHttp(port, Request("GET", "/weight", port)).status, 200);
  const long rssBefore = ResidentKbOf(station.Display().Pid());

  const HttpAnswer longHead =
      RawHttp(port, Request("GET", "/weight", port, "X-Long: " + std::string(20000, 'h') + "\r\n"));
  EXPECT_EQ(longHead.status, 431) << longHead.head;

  // Four clients with two million small headers each, sent as fast as the
  // display takes them.
  std::atomic<size_t> mostTaken{0};
  std::vector<std::thread> flooders;
  for (int i = 0; i < 4; ++i) {
    flooders.emplace_back([&] {
      const int fd = ConnectLoopback(port);
      if (fd < 0) return;
      std::string block = "GET /weight HTTP/1.1\r\nHost: 127.0.0.1\r\n";
      std::string headers;
      for (int h = 0; h < 8192; ++h) headers += "X-a: b\r\n";
      size_t taken = 0;
      const auto start = Clock::now();
      send(fd, block.data(), block.size(), MSG_NOSIGNAL);
      for (int round = 0; round < 2000000 / 8192 && Since(start) < 10s; ++round) {
        const ssize_t wrote = send(fd, headers.data(), headers.size(), MSG_NOSIGNAL);
        if (wrote <= 0) break;
        taken += static_cast<size_t>(wrote);
      }
      mostTaken = std::max<size_t>(mostTaken, taken);
      close(fd);
    });
  }
  for (std::thread& flooder : flooders) flooder.join();
  // The kernel's buffers take a few MB of the 16 MB; the display reads 16 KB
  // of them and refuses.
  EXPECT_LT(mostTaken, 8u * 1024 * 1024) << "bytes of headers taken on one connection";

  // A chunked body of 64 MB, and a body announced as 64 MB.
  const int fd = ConnectLoopback(port);
  ASSERT_GE(fd, 0);
  const std::string chunkedHead =
      "POST /zero HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  send(fd, chunkedHead.data(), chunkedHead.size(), MSG_NOSIGNAL);
  const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
  const auto chunkedStart = Clock::now();
  std::string answer;
  for (int i = 0; i < 1024 && Since(chunkedStart) < 10s; ++i)
    if (send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
  send(fd, "0\r\n\r\n", 5, MSG_NOSIGNAL);
  ClosedByServer(fd, 5s, &answer);
  close(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer.substr(0, 200);
  const HttpAnswer announced = RawHttp(
      port, Request("POST", "/zero", port,
                    "Content-Type: application/json\r\nContent-Length: 67108864\r\n"),
      2s);
  EXPECT_EQ(announced.status, 413) << announced.head;

  const HttpAnswer weight = RawHttp(port, Request("GET", "/weight", port));
  EXPECT_EQ(weight.status, 200) << "still serving";
  const long rssAfter = ResidentKbOf(station.Display().Pid());
  std::cout << "[ figures  ] VmRSS " << rssBefore << " kB before, " << rssAfter << " kB after\n";
  if (ResidentSizeShowsMemoryKept) {
    EXPECT_LT(rssAfter - rssBefore, 8192) << "kB kept";
  }
  std::this_thread::sleep_for(500ms);  // the trace is written by a thread of its own
  EXPECT_TRUE(station.TraceLinesWith("COM > 0E").empty()) << "the zero command went out";
  EXPECT_EQ(station.Display().Stop(SIGTERM, 10s), 0);
}

// Commands sent faster than the scale takes them: each answer says whether
// it went out or joined the tare still pending, and the scale gets one
// tare for each answered "sent". The token's scheme is read in any case.
TEST(HttpFaultTest, CommandsSayWhetherTheyWentOutOrJoinedOnePending) {
  REQUIRE_ISOLATED_NETWORK();
  HttpStation station;
  station.Set("Http_Token", "t0ken");
  ASSERT_TRUE(station.Start()) << station.Display().Stderr();
  const int port = station.Port();
  std::atomic<int> sent{0}, merged{0}, other{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i)
    clients.emplace_back([&] {
      for (int n = 0; n < 25; ++n) {
        const HttpAnswer answer = RawHttp(port, Request("POST", "/tare", port, "Authorization: bearer t0ken\r\n"));
        if (answer.body == "{\"sent\": \"tare\"}") {
          ++sent;
        } else if (answer.body == "{\"merged\": \"tare\"}") {
          ++merged;
        } else {
          ++other;
          ADD_FAILURE() << answer.status << " " << answer.body;
        }
      }
    });
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(other, 0);
  EXPECT_GT(merged, 0) << "200 tares in a moment: most meet one still pending";
  size_t tares = 0;
  EXPECT_TRUE(WaitFor([&] { return (tares = station.TraceLinesWith("COM > 0D").size()) >= size_t(sent); }, 3s, 50ms));
  std::this_thread::sleep_for(500ms);
  tares = station.TraceLinesWith("COM > 0D").size();
  EXPECT_EQ(tares, size_t(sent)) << merged << " answered merged";
  EXPECT_EQ(RawHttp(port, Request("POST", "/tare", port, "Authorization: Basic t0ken\r\n")).status, 401);
  EXPECT_EQ(station.Display().Stop(SIGTERM, 10s), 0);
}

// A command without a body, as a technician types it with curl, is carried
// out and answered at once.
TEST(HttpFaultTest, CommandWithoutBodyIsCarriedOutAtOnce) {
  REQUIRE_ISOLATED_NETWORK();
  HttpStation station;
  ASSERT_TRUE(station.Start()) << station.Display().Stderr();
  const std::string url = "http://127.0.0.1:" + std::to_string(station.Port()) + "/tare";
  ChildProcess curl({"/usr/bin/curl", "-s", "-m", "10", "-w", "\n%{http_code} %{time_total}\n",
                     "-X", "POST", url});
  const auto body = curl.ReadLine(12s);
  const auto status = curl.ReadLine(2s);
  ASSERT_TRUE(body && status) << curl.Stderr();
  EXPECT_EQ(*body, "{\"sent\": \"tare\"}");
  EXPECT_EQ(status->substr(0, 4), "200 ") << *status;
  EXPECT_LT(std::stod(status->substr(4)), 1.0) << "seconds";
  EXPECT_TRUE(WaitFor([&] { return !station.TraceLinesWith("COM > 0D").empty(); }, 3s, 50ms))
      << "the tare went out";
  EXPECT_EQ(station.Display().Stop(SIGTERM, 10s), 0);
}

// A page that reloads gets its event stream again: a stream whose reader
// left gives its place back at once.
TEST(HttpFaultTest, ClosedEventStreamFreesItsPlaceAtOnce) {
  REQUIRE_ISOLATED_NETWORK();
  HttpStation station;
  ASSERT_TRUE(station.Start()) << station.Display().Stderr();
  std::vector<std::unique_ptr<EventStream>> streams;
  for (int i = 0; i < HttpInterface::MaxEventStreams; ++i) {
    streams.push_back(std::make_unique<EventStream>(station.Port()));
    ASSERT_TRUE(streams.back()->WaitFor("event: weight", 3s)) << i;
  }
  EventStream refused(station.Port());
  refused.WaitFor("\r\n", 2s);
  EXPECT_EQ(refused.Status(), 503);

  streams.front()->Close();
  const auto reopened = Clock::now();
  bool served = false;
  while (!served && Since(reopened) < 1s) {
    EventStream again(station.Port());
    served = again.WaitFor("event: weight", 300ms);
  }
  EXPECT_TRUE(served) << "a new stream within a second of one closing";
  EXPECT_EQ(station.Display().Stop(SIGTERM, 10s), 0);
}

// A port outside 1..65535 is refused with a message naming its key.
TEST(HttpFaultTest, PortsOutOfRangeAreRefusedByName) {
  REQUIRE_ISOLATED_NETWORK();
  SimulatedScale scale({"--protocol", "1"});
  Station station;
  UseScale(station, scale);
  station.SetText("Integration", "Http_On", "1");
  station.SetText("Integration", "Http_Port", "70000");
  station.SetText("Integration", "Mqtt_On", "1");
  station.SetText("Integration", "Mqtt_Host", "127.0.0.1");
  station.SetText("Integration", "Mqtt_Port", "70000");
  ChildProcess display = station.Start();
  std::string err;
  WaitFor([&] {
    err = display.Stderr();
    return err.find("Http_Port") != std::string::npos && err.find("Mqtt_Port") != std::string::npos;
  }, 5s, 50ms);
  EXPECT_NE(err.find("Http_Port=70000"), std::string::npos) << err;
  EXPECT_NE(err.find("Mqtt_Port=70000"), std::string::npos) << err;
  EXPECT_FALSE(ListeningOnLoopback(70000 - 65536)) << "the port number wrapped around";
  EXPECT_EQ(display.Stop(SIGTERM, 10s), 0);
}

}  // namespace
}  // namespace scale::testing
