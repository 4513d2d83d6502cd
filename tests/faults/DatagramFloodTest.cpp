#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <random>
#include <thread>

#include "base/IniFile.h"
#include "e2e_network/PrivateNetwork.h"
#include "engine/network/Packets.h"
#include "support/ProcessFigures.h"
#include "faults/ScaleSideSockets.h"
#include "output/WeighingLog.h"
#include "settings/FileBytes.h"
#include "support/Station.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr int JunkSenders = 40;  // 10.77.0.10 to 10.77.0.49
const std::string Chosen = "010 . 077 . 000 . 002  - LBX";

std::vector<std::string> JunkAddresses() {
  std::vector<std::string> addresses;
  for (int last = 10; last < 10 + JunkSenders; ++last)
    addresses.push_back("10.77.0." + std::to_string(last));
  return addresses;
}

// What a broken or hostile device sends: bytes of any length, the packets'
// signature with any kind, packets cut short, and whole scale answers and
// registration reports (of 7,777 kg) from addresses that are not the chosen
// scale's.
std::vector<Bytes> JunkDatagrams() {
  std::mt19937 generator(5);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(1, 1400);
  std::vector<Bytes> datagrams;
  RegistrationReport report;
  report.Weight = 7777;
  report.Day = 1;
  report.Month = 1;
  const auto whole = BuildRegistrationReport(report);
  const auto answer = BuildScaleAnswer({1});
  for (int i = 0; i < 512; ++i) {
    Bytes datagram(static_cast<size_t>(length(generator)));
    for (uint8_t& b : datagram) b = static_cast<uint8_t>(byte(generator));
    switch (i % 4) {
      case 0: break;  // bytes of any sort
      case 1:         // the signature, any kind
        std::copy(PacketSignature.begin(), PacketSignature.end(), datagram.begin());
        if (datagram.size() >= PacketHeaderSize) datagram[3] = 1, datagram[4] = 0;
        break;
      case 2:  // a registration report, whole or cut short
        datagram.assign(whole.begin(), whole.begin() + 1 + i % whole.size());
        break;
      case 3: datagram.assign(answer.begin(), answer.end()); break;
    }
    datagrams.push_back(std::move(datagram));
  }
  return datagrams;
}

// Sends the datagrams in turn from the sockets in turn to the display's
// port, at a steady rate, on a thread of its own.
class Flood {
 public:
  Flood(std::vector<int> sockets, std::vector<Bytes> datagrams, int perSecond,
        std::chrono::seconds length)
      : sockets_(std::move(sockets)), datagrams_(std::move(datagrams)) {
    thread_ = std::thread([this, perSecond, length] { Run(perSecond, length); });
  }
  ~Flood() {
    Join();
    for (int socket : sockets_) close(socket);
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  size_t Sent() const { return sent_; }
  std::chrono::milliseconds Took() const { return took_; }

 private:
  void Run(int perSecond, std::chrono::seconds length) {
    sockaddr_in display{};
    display.sin_family = AF_INET;
    display.sin_port = htons(5001);
    inet_pton(AF_INET, "10.77.0.1", &display.sin_addr);
    const auto start = std::chrono::steady_clock::now();
    const size_t total = static_cast<size_t>(perSecond) * static_cast<size_t>(length.count());
    for (size_t next = 0; next < total;) {
      const auto elapsed = std::chrono::steady_clock::now() - start;
      const size_t due = std::min<size_t>(
          total, static_cast<size_t>(std::chrono::duration<double>(elapsed).count() * perSecond));
      for (; next < due; ++next) {
        const Bytes& datagram = datagrams_[next % datagrams_.size()];
        if (sendto(sockets_[next % sockets_.size()], datagram.data(), datagram.size(), 0,
                   reinterpret_cast<const sockaddr*>(&display), sizeof display) > 0)
          ++sent_;
      }
      std::this_thread::sleep_for(1ms);
    }
    took_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start);
  }

  std::vector<int> sockets_;
  std::vector<Bytes> datagrams_;
  std::atomic<size_t> sent_{0};
  std::chrono::milliseconds took_{0};
  std::thread thread_;
};

// A network scale simulator on the scales' side, steps fed on stdin.
struct NetworkScale {
  NetworkScale(const PrivateNetwork& network, const std::string& address)
      : process(network.OnScaleSide(SimCommand(
            {"--printing-scale", "--bind", address, "--port", "5001", "--stdin"}))) {
    listening = process.ReadLine(5s) == address + ":5001";
  }
  void Steps(const std::string& steps) { process.Write(steps + "\n"); }
  ChildProcess process;
  bool listening = false;
};

// Ten thousand junk datagrams a second from forty addresses for ten seconds:
// the display keeps following its printing scale, every registration of it
// shows and is recorded in order, registrations of another scale and
// reports from the junk addresses are neither shown nor recorded, and its
// memory stays where it was.
TEST(DatagramFloodTest, ChosenScaleIsFollowedThroughAFloodOfJunk) {
  std::vector<std::string> extra = JunkAddresses();
  extra.push_back("10.77.0.3");
  MAKE_PRIVATE_NETWORK_OR_SKIP(network, extra);
  NetworkScale chosen(*network, "10.77.0.2");
  NetworkScale other(*network, "10.77.0.3");
  ASSERT_TRUE(chosen.listening && other.listening) << chosen.process.Stderr() << other.process.Stderr();
  Station station;
  station.Set("COM_Port", 5);
  station.Set("IP_Addr", PrivateAddress(2));
  ChildProcess display(network->OnDisplaySide({station.Executable(), "--headless"}),
                       {"LC_ALL=ru_RU.UTF-8"});
  ASSERT_TRUE(display.WaitForLines(
      {"SpeedButton_PRT\t" + Chosen, "ListBox_IP_Addr\t010 . 077 . 000 . 003  - LBX",
       "Panel_Scale\tНет данных"},
      10s))
      << display.Stderr();
  chosen.Steps("weight 1.5\nregister");  // a registration like every other
  ASSERT_TRUE(display.WaitForLine("Panel_Scale\t1,500 kg", 5s)) << display.Stderr();

  std::vector<int> senders;
  for (const std::string& address : JunkAddresses()) {
    senders.push_back(SocketIn(network->ScaleSideFile(), SOCK_DGRAM, address));
    ASSERT_GE(senders.back(), 0) << address;
  }
  const long rssBefore = ResidentKbOf(display.Pid());
  ASSERT_GT(rssBefore, 0);
  const long takenBefore = NetCounterOf(display.Pid(), "Udp", "InDatagrams");
  const long droppedBefore = NetCounterOf(display.Pid(), "Udp", "RcvbufErrors");
  ASSERT_GE(takenBefore, 0) << "no UDP counters";
  const CpuMeter cpu(display.Pid());
  Flood flood(senders, JunkDatagrams(), 10000, 10s);
  std::vector<std::string> shown;
  for (const char* weight : {"2.001", "2.002", "2.003", "2.004", "2.005"}) {
    std::this_thread::sleep_for(1500ms);
    other.Steps("weight 8.888\nregister");
    chosen.Steps(std::string("weight ") + weight + "\nregister");
    std::string text = std::string(weight) + " kg";
    text[1] = ',';
    if (display.WaitForLine("Panel_Scale\t" + text, 5s)) shown.push_back(text);
  }
  flood.Join();
  const auto used = cpu.Used();
  const auto elapsed = cpu.Elapsed();
  const long rssAfter = ResidentKbOf(display.Pid());
  const long taken = NetCounterOf(display.Pid(), "Udp", "InDatagrams") - takenBefore;
  const long dropped = NetCounterOf(display.Pid(), "Udp", "RcvbufErrors") - droppedBefore;
  std::cout << "[ figures  ] " << flood.Sent() << " datagrams in " << flood.Took().count()
            << " ms, " << taken << " queued to the display and " << dropped
            << " dropped on a full queue; display CPU " << used.count() << " ms in "
            << elapsed.count() << " ms, VmRSS " << rssBefore << " kB before, " << rssAfter
            << " kB after\n";
  EXPECT_GE(flood.Sent(), 99000u) << "the flood was not sent";
  // The junk reached its socket: a display that stopped reading would have
  // its queue full and the rest dropped.
  EXPECT_GE(taken, 50000) << "the flood did not reach the display";
  // Each datagram is looked at and dropped: far from a whole processor.
  EXPECT_LT(used, elapsed / 2) << "busy with the junk";
  EXPECT_EQ(shown, (std::vector<std::string>{"2,001 kg", "2,002 kg", "2,003 kg", "2,004 kg",
                                             "2,005 kg"}))
      << "registrations lost; the display had " << used.count() << " ms of CPU meanwhile";
  if (ResidentSizeShowsMemoryKept) {
    EXPECT_LT(rssAfter - rssBefore, 4096) << "kB more after the flood";
  }

  // Straight after the flood: no backlog of junk holds it up.
  chosen.Steps("weight 3.5\nregister");
  EXPECT_TRUE(display.WaitForLine("Panel_Scale\t3,500 kg", 3s)) << display.Stderr();
  EXPECT_EQ(display.Stop(SIGTERM, 5s), 0) << display.Stderr();

  IniFile log(station.LogFile());
  const std::vector<std::string> weights{"1,500", "2,001", "2,002", "2,003",
                                         "2,004", "2,005", "3,500"};
  EXPECT_EQ(log.Read(Chosen, "Count"), "7");
  for (size_t at = 0; at < weights.size(); ++at) {
    const std::string key = RecordKey(static_cast<int32_t>(at + 1));
    const std::string record = log.Read(Chosen, key);
    EXPECT_NE(record.find("Vezom=" + weights[at] + " kg"), std::string::npos) << key << ": " << record;
  }
  const std::string logBytes = ReadBytes(station.LogFile());
  EXPECT_EQ(logBytes.find("8,888"), std::string::npos) << "another scale's registration recorded";
  EXPECT_EQ(logBytes.find("7,777"), std::string::npos) << "a junk report recorded";
  for (const std::string& line : display.Lines()) {
    EXPECT_EQ(line.find("8,888"), std::string::npos) << line;
    EXPECT_EQ(line.find("7,777"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace scale::testing
