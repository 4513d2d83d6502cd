#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <thread>

#include "e2e_network/PrivateNetwork.h"
#include "engine/network/Packets.h"
#include "support/ProcessFigures.h"
#include "faults/ScaleSideSockets.h"
#include "support/Station.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

const std::string Item = "010 . 077 . 000 . 002  - Reg";

// A terminal-registrar at 10.77.0.2 played by the test: it answers the
// discovery, and on TCP it either listens or refuses; a listening one either
// answers the polls or keeps silent. Stop() makes it refuse from then on.
class FaultyRegistrar {
 public:
  FaultyRegistrar(const PrivateNetwork& network, bool listens, bool answers) : answers_(answers) {
    discovery_ = SocketIn(network.ScaleSideFile(), SOCK_DGRAM, "0.0.0.0", 5001);
    if (listens) {
      listener_ = SocketIn(network.ScaleSideFile(), SOCK_STREAM, "10.77.0.2", 5001);
      if (listener_ >= 0 && listen(listener_, 16) != 0) listener_ = -1;
    }
    ready_ = discovery_ >= 0 && (!listens || listener_ >= 0);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FaultyRegistrar() {
    ending_ = true;
    thread_.join();
    for (int fd : {discovery_, listener_}) if (fd >= 0) close(fd);
    for (int fd : connections_) close(fd);
  }
  bool Ready() const { return ready_; }
  int Accepted() const { return accepted_; }
  // Closes the listener and every connection: later connections are refused.
  void Stop() { stopping_ = true; while (stopping_) std::this_thread::sleep_for(10ms); }

 private:
  void Serve() {
    while (!ending_) {
      if (stopping_) {
        for (int fd : connections_) close(fd);
        connections_.clear();
        if (listener_ >= 0) close(listener_);
        listener_ = -1;
        stopping_ = false;
      }
      std::vector<pollfd> waits{{discovery_, POLLIN, 0}, {listener_, POLLIN, 0}};
      for (int fd : connections_) waits.push_back({fd, POLLIN, 0});
      if (poll(waits.data(), waits.size(), 20) <= 0) continue;
      if (waits[0].revents & POLLIN) AnswerDiscovery();
      if (waits[1].revents & POLLIN) {
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) connections_.push_back(connection), ++accepted_;
      }
      for (size_t at = 2; at < waits.size(); ++at)
        if (waits[at].revents & POLLIN) AnswerPolls(waits[at].fd);
    }
  }
  void AnswerDiscovery() {
    uint8_t datagram[256];
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t got = recvfrom(discovery_, datagram, sizeof datagram, 0,
                                 reinterpret_cast<sockaddr*>(&from), &size);
    if (got <= 0 || !IsDiscoveryRequest(datagram, static_cast<size_t>(got))) return;
    const auto answer = BuildScaleAnswer({2});
    sendto(discovery_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
  }
  // Each poll is read; a silent registrar lets it go unanswered.
  void AnswerPolls(int connection) {
    uint8_t request[PollRequestSize * 4];
    const ssize_t got = recv(connection, request, sizeof request, MSG_DONTWAIT);
    if (got <= 0 || !answers_) return;
    for (ssize_t at = 0; at + static_cast<ssize_t>(PollRequestSize) <= got; at += PollRequestSize) {
      const auto code = ParsePollRequest(request + at, PollRequestSize);
      if (code == KindPollFirst) {
        const auto weight = BuildWeightAnswer({1234, 1, 1});
        send(connection, weight.data(), weight.size(), MSG_NOSIGNAL);
      } else if (code == KindPollSecond) {
        const auto tare = BuildTareAnswer({0, 1});
        send(connection, tare.data(), tare.size(), MSG_NOSIGNAL);
      }
    }
  }

  const bool answers_;
  int discovery_ = -1;
  int listener_ = -1;
  std::vector<int> connections_;
  bool ready_ = false;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> ending_{false};
  std::thread thread_;
};

struct RegistrarCase {
  const char* name;
  bool listens;
  bool answers;
  // What the stream does over the stretch measured: stays up, or is tried
  // again at the pace of the polls.
  bool reconnects;
};

class RegistrarFaultTest : public ::testing::TestWithParam<RegistrarCase> {};

// The display says "Нет связи" for a registrar that does not answer, shows
// no weight it did not get, and tries the stream again no faster than it
// polls (every 500 ms), without spinning meanwhile.
TEST_P(RegistrarFaultTest, NoConnectionIsShownAndTriedAgainAtThePaceOfThePolls) {
  const RegistrarCase& c = GetParam();
  MAKE_PRIVATE_NETWORK_OR_SKIP(network, {});
  FaultyRegistrar registrar(*network, c.listens, c.answers);
  ASSERT_TRUE(registrar.Ready());
  Station station;
  station.Set("COM_Port", 5);
  station.Set("IP_Addr", PrivateAddress(2));
  ChildProcess display(network->OnDisplaySide({station.Executable(), "--headless"}),
                       {"LC_ALL=ru_RU.UTF-8"});
  ASSERT_TRUE(display.WaitForLines({"SpeedButton_PRT\t" + Item, "Panel_Scale\tНет связи"}, 10s))
      << display.Stderr();
  if (c.answers) {
    // It answered for a while, then went away: the weight it showed last
    // must not stay as if it still came.
    ASSERT_TRUE(display.WaitForLine("Panel_Scale\t1,234 kg", 5s)) << display.Stderr();
    registrar.Stop();
    EXPECT_TRUE(display.WaitForLine("Panel_Scale\tНет связи", 5s)) << "the last weight stays";
  }
  const size_t shownBefore = display.Lines().size();

  const long opensBefore = NetCounterOf(display.Pid(), "Tcp", "ActiveOpens");
  ASSERT_GE(opensBefore, 0) << "no TCP counters";
  const long descriptorsBefore = OpenDescriptorsOf(display.Pid());
  ASSERT_GT(descriptorsBefore, 0) << "no descriptors in /proc";
  long descriptorsMost = descriptorsBefore;
  const CpuMeter cpu(display.Pid());
  while (cpu.Elapsed() < 6s) {
    display.ReadLine(200ms);
    descriptorsMost = std::max(descriptorsMost, OpenDescriptorsOf(display.Pid()));
  }
  const long attempts = NetCounterOf(display.Pid(), "Tcp", "ActiveOpens") - opensBefore;
  const auto used = cpu.Used();
  std::cout << "[ figures  ] " << c.name << ": " << attempts << " connection attempts and CPU "
            << used.count() << " ms in " << cpu.Elapsed().count() << " ms; descriptors "
            << descriptorsBefore << " before, at most " << descriptorsMost << "\n";
  // One stream at a time: a socket left open by each failed try would pile up.
  EXPECT_LE(descriptorsMost - descriptorsBefore, 1) << "descriptors pile up";
  if (c.reconnects) {
    EXPECT_GE(attempts, 3) << "gave up the registrar";
    EXPECT_LE(attempts, 15) << "faster than the polls";
  } else {
    EXPECT_EQ(attempts, 0) << "a stream that stays up is not made again";
    EXPECT_EQ(registrar.Accepted(), 1);
  }
  EXPECT_LT(used, 600ms) << "busy while the registrar does not answer";
  for (size_t at = shownBefore; at < display.Lines().size(); ++at)
    EXPECT_EQ(display.Lines()[at].rfind("Panel_Scale\t", 0), std::string::npos)
        << "the panel changed: " << display.Lines()[at];
  EXPECT_EQ(display.Stop(SIGTERM, 5s), 0) << display.Stderr();
}

INSTANTIATE_TEST_SUITE_P(
    Registrars, RegistrarFaultTest,
    ::testing::Values(RegistrarCase{"Silent", true, false, false},
                      RegistrarCase{"Refusing", false, false, true},
                      RegistrarCase{"GoneAfterAnswering", true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace scale::testing
