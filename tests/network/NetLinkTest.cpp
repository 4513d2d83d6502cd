#include "links/NetLink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/network/NetSteps.h"
#include "engine/network/Packets.h"
#include "network/Loopback.h"
#include "support/ReadBytes.h"

namespace scale {
namespace {

using namespace testing;

class NetLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetNetworkState(); }
  void TearDown() override { ResetNetworkState(); }
};

uint32_t DatagramSender(const Bytes& datagram, int& length) {
  uint8_t buffer[1024];
  uint32_t sender = 0;
  length = NetReceive(buffer, sizeof buffer, sender);
  EXPECT_EQ(Bytes(buffer, buffer + std::max(length, 0)), datagram);
  if (length > 0) NetDatagramStep(buffer, static_cast<size_t>(length), sender);
  return sender;
}

TEST_F(NetLinkTest, BroadcastGoesOutOnNetPort) {
  LinkFailure failure{"stale", "stale", EIO};
  ASSERT_TRUE(NetOpen(&failure));
  EXPECT_TRUE(NetIsOpen());
  EXPECT_TRUE(NetPortBound);
  EXPECT_EQ(failure.Step, "");
  EXPECT_EQ(failure.Error, 0);
  EXPECT_EQ(NetPortBindFailure().Step, "");
  const Bytes request = ToBytes(BuildDiscoveryRequest());
  EXPECT_EQ(NetBroadcast(request.data(), request.size()), 8);
  // Aimed at 127.0.0.1, the request comes back to the display's own socket
  // on NetPort; it is no ScaleAnswer, so nothing is learned from it.
  int length = 0;
  EXPECT_EQ(DatagramSender(request, length), LoopbackAddress(1));
  EXPECT_EQ(length, 8);
  EXPECT_EQ(ScaleCount(), 0);
}

TEST_F(NetLinkTest, PortHeldElsewhereFallsBackToAPortOfTheSystemsChoice) {
  const int holder = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(static_cast<uint16_t>(NetPort));
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);

  LinkFailure failure;
  EXPECT_TRUE(NetOpen(&failure));
  EXPECT_EQ(failure.Step, "");  // it did open
  EXPECT_FALSE(NetPortBound);
  EXPECT_TRUE(NetIsOpen());
  // Why NetPort itself was not taken, for the user.
  const std::string port = std::to_string(NetPort.load());
  const LinkFailure taken = NetPortBindFailure();
  EXPECT_EQ(taken.Device, "UDP " + port);
  EXPECT_EQ(taken.Step, "bind");
  EXPECT_EQ(taken.Error, EADDRINUSE);
  const std::string text = DescribeLinkFailure(taken);
  EXPECT_NE(text.find("UDP " + port), std::string::npos) << text;
  EXPECT_NE(text.find("занят другой программой"), std::string::npos) << text;
  // The broadcast still goes out on NetPort: here the holder receives it.
  const Bytes request = ToBytes(BuildDiscoveryRequest());
  EXPECT_EQ(NetBroadcast(request.data(), request.size()), 8);
  EXPECT_EQ(testing::ReadBytes(holder, 8, std::chrono::seconds(1)).size(), 8u);
  close(holder);

  // Once the port is free a reopen takes it, and the reason is gone.
  ASSERT_TRUE(NetOpen());
  EXPECT_TRUE(NetPortBound);
  EXPECT_EQ(NetPortBindFailure().Step, "");
  EXPECT_EQ(NetPortBindFailure().Error, 0);
}

TEST_F(NetLinkTest, SocketThatCannotBeMadeFailsTheOpenAndSaysWhy) {
  // No descriptor left for the socket: the limit is lowered to what is open,
  // and every number below it is taken.
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  rlimit lowered = original;
  lowered.rlim_cur = static_cast<rlim_t>(OpenDescriptorCount() + 8);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> fillers;
  for (int fd; (fd = dup(STDERR_FILENO)) >= 0;) fillers.push_back(fd);
  LinkFailure failure;
  const bool opened = NetOpen(&failure);
  for (const int fd : fillers) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);

  EXPECT_FALSE(opened);
  EXPECT_FALSE(NetIsOpen());
  EXPECT_EQ(failure.Device, "UDP " + std::to_string(NetPort.load()));
  EXPECT_EQ(failure.Step, "socket");
  EXPECT_EQ(failure.Error, EMFILE);
  const std::string text = DescribeLinkFailure(failure);
  EXPECT_NE(text.find(failure.Device), std::string::npos) << text;
  EXPECT_NE(text.find(strerror(EMFILE)), std::string::npos) << text;
}

TEST_F(NetLinkTest, OnlyTheLow16BitsOfNetPortAreUsed) {
  const uint16_t port = FreeUdpPort();
  NetPort = 0x10000 + port;  // e.g. 70000 is port 4464
  ASSERT_TRUE(NetOpen());
  EXPECT_TRUE(NetPortBound);
  UdpScale scale(2);
  const Bytes answer = ToBytes(BuildScaleAnswer({1}));
  sockaddr_in display{};
  display.sin_family = AF_INET;
  display.sin_addr.s_addr = htonl(LoopbackAddress(1));
  display.sin_port = htons(port);
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_EQ(sendto(sender, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&display),
                   sizeof display),
            8);
  close(sender);
  int length = 0;
  DatagramSender(answer, length);
  EXPECT_EQ(length, 8);
}

TEST_F(NetLinkTest, NothingWaitingReturnsZeroAndLeavesTheSender) {
  ASSERT_TRUE(NetOpen());
  uint8_t buffer[64];
  uint32_t sender = 0x12345678;
  EXPECT_EQ(NetReceive(buffer, sizeof buffer, sender), 0);
  EXPECT_EQ(sender, 0x12345678u);
  NetClose();
  EXPECT_FALSE(NetIsOpen());
  EXPECT_EQ(NetReceive(buffer, sizeof buffer, sender), 0);
  EXPECT_EQ(sender, 0x12345678u);
}

// Eleven scales answer: the first ten by arrival fill the table; the
// eleventh is returned to the caller but never learned.
TEST_F(NetLinkTest, TableHoldsTheFirstTenScalesInOrderOfAnswer) {
  ASSERT_TRUE(NetOpen());
  for (uint8_t last = 2; last <= 12; ++last) {
    UdpScale scale(last);
    const Bytes answer = ToBytes(BuildScaleAnswer({uint16_t(last == 12 ? 2 : last % 3)}));
    scale.Send(answer);
    int length = 0;
    EXPECT_EQ(DatagramSender(answer, length), scale.Address());
    EXPECT_EQ(length, 8);
  }
  ASSERT_EQ(ScaleCount(), 10);
  const auto table = ScaleTableCopy();
  ASSERT_EQ(table.size(), 10u);
  for (int slot = 0; slot < 10; ++slot) {
    EXPECT_EQ(table[size_t(slot)].Address, LoopbackAddress(uint8_t(slot + 2)));
    EXPECT_EQ(table[size_t(slot)].DeviceType, (slot + 2) % 3);
    EXPECT_EQ(ScaleSlot(slot).Address, table[size_t(slot)].Address);
  }
  EXPECT_EQ(ScaleSlot(10).Address, 0u);
  EXPECT_EQ(ScaleSlot(-1).Address, 0u);
}

TEST_F(NetLinkTest, OnlyAWholeScaleAnswerFromANewSenderIsLearned) {
  ASSERT_TRUE(NetOpen());
  UdpScale known(2);
  known.Send(ToBytes(BuildScaleAnswer({1})));
  HandleWaitingDatagrams();

  struct Case {
    const char* name;
    Bytes datagram;
  };
  Bytes shortAnswer = ToBytes(BuildScaleAnswer({2}));
  shortAnswer.pop_back();
  Bytes foreign = ToBytes(BuildScaleAnswer({2}));
  foreign[0] = 0xF9;
  const Case ignored[] = {
      {"seven bytes", shortAnswer},
      {"wrong signature", foreign},
      {"another kind", ToBytes(BuildWeightAnswer({5, 1, 1}))},
      {"discovery request", ToBytes(BuildDiscoveryRequest())},
  };
  UdpScale stranger(3);
  for (const Case& c : ignored) {
    SCOPED_TRACE(c.name);
    stranger.Send(c.datagram);
    HandleWaitingDatagrams();
    EXPECT_EQ(ScaleCount(), 1);
  }

  // A known scale keeps the type of its first answer.
  known.Send(ToBytes(BuildScaleAnswer({2})));
  HandleWaitingDatagrams();
  EXPECT_EQ(ScaleCount(), 1);
  EXPECT_EQ(ScaleSlot(0).DeviceType, 1);

  // Device type is little-endian and read whole.
  stranger.Send(ToBytes(BuildScaleAnswer({0x0107})));
  HandleWaitingDatagrams();
  EXPECT_EQ(ScaleCount(), 2);
  EXPECT_EQ(ScaleSlot(1).DeviceType, 0x0107);
}

TEST_F(NetLinkTest, ReopeningClearsTheTableAndTheChoiceFollowsTheScalesAddress) {
  ASSERT_TRUE(NetOpen());
  AnswerDiscovery({{2, 1}, {3, 2}});
  SelectedAddress = LoopbackAddress(3);
  TcpRegistrar registrar(3);
  TcpOpen();
  ASSERT_TRUE(TcpIsOpen());
  NetClose();
  EXPECT_EQ(ScaleCount(), 2);  // closing leaves the table
  ASSERT_TRUE(NetOpen());
  EXPECT_EQ(ScaleCount(), 0);
  EXPECT_EQ(ChosenScale().Address, 0u) << "not answered since";
  EXPECT_FALSE(TcpIsOpen()) << "no stream to a scale that has not answered";
  TcpOpen();
  EXPECT_FALSE(TcpIsOpen());
  // The scales answer in the other order: the chosen one is in the other slot.
  AnswerDiscovery({{3, 2}, {2, 1}});
  EXPECT_EQ(ScaleSlot(0).Address, LoopbackAddress(3));
  EXPECT_EQ(ChosenScale().Address, LoopbackAddress(3));
  EXPECT_EQ(ChosenScale().DeviceType, 2);
  TcpOpen();
  EXPECT_TRUE(TcpIsOpen());
  ASSERT_TRUE(registrar.Accept());
}

TEST_F(NetLinkTest, ReopeningNeverLeavesADescriptorBehind) {
  // The first open makes the process's one traffic watch, kept for good.
  ASSERT_TRUE(NetOpen());
  NetClose();
  const int before = OpenDescriptorCount();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(NetOpen());
  NetClose();
  AnswerDiscovery({});
  SelectedAddress = LoopbackAddress(3);
  for (int i = 0; i < 5; ++i) TcpOpen();  // not answered: no socket at all
  EXPECT_FALSE(TcpIsOpen());
  EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST_F(NetLinkTest, RegistrarStreamCarriesBytesBothWays) {
  ASSERT_TRUE(NetOpen());
  AnswerDiscovery({{2, 1}, {3, 2}});
  TcpRegistrar registrar(3);
  SelectedAddress = LoopbackAddress(3);
  TcpOpen();
  ASSERT_TRUE(TcpIsOpen());
  ASSERT_TRUE(registrar.Accept());

  const Bytes poll = ToBytes(BuildPollRequest(KindPollFirst));
  // The connection may still be completing on our side: a failed send starts over.
  int sent = 0;
  for (int attempt = 0; attempt < 20 && sent == 0; ++attempt) {
    sent = TcpSend(poll.data(), poll.size());
    if (sent == 0) {
      ASSERT_TRUE(registrar.Accept());
    }
  }
  EXPECT_EQ(sent, 8);
  EXPECT_EQ(registrar.Receive(8), poll);

  const Bytes answer = ToBytes(BuildWeightAnswer({1234, 1, 1}));
  registrar.Send(answer);
  uint8_t buffer[64];
  int received = 0;
  for (int attempt = 0; attempt < 10 && received == 0; ++attempt)
    received = TcpReceive(buffer, sizeof buffer);
  EXPECT_EQ(Bytes(buffer, buffer + received), answer);
}

TEST_F(NetLinkTest, FailedSendReopensTheStreamWithANewAttempt) {
  ASSERT_TRUE(NetOpen());
  AnswerDiscovery({{3, 2}});
  SelectedAddress = LoopbackAddress(3);
  TcpOpen();  // nobody listens: refused
  ASSERT_TRUE(TcpIsOpen());
  const int descriptors = OpenDescriptorCount();
  std::this_thread::sleep_for(50ms);
  const Bytes poll = ToBytes(BuildPollRequest(KindPollFirst));
  EXPECT_EQ(TcpSend(poll.data(), poll.size()), 0);
  EXPECT_TRUE(TcpIsOpen());
  EXPECT_EQ(OpenDescriptorCount(), descriptors) << "the old socket is closed";

  // The reopened socket makes a new attempt, which the registrar now takes.
  TcpRegistrar registrar(3);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(TcpSend(poll.data(), poll.size()), 0);  // the attempt before it was refused
  ASSERT_TRUE(registrar.Accept());
  int sent = 0;
  for (int attempt = 0; attempt < 20 && sent == 0; ++attempt) {
    std::this_thread::sleep_for(10ms);
    sent = TcpSend(poll.data(), poll.size());
    if (sent == 0) registrar.Accept(100ms);
  }
  EXPECT_EQ(sent, 8);
  EXPECT_EQ(registrar.Receive(8), poll);
}

TEST_F(NetLinkTest, IdleStreamReceiveWaitsAbout100Ms) {
  uint8_t buffer[16];
  for (bool open : {false, true}) {
    SCOPED_TRACE(open ? "connected, nothing sent" : "no stream socket");
    std::unique_ptr<TcpRegistrar> registrar;
    if (open) {
      ASSERT_TRUE(NetOpen());
      AnswerDiscovery({{3, 2}});
      registrar = std::make_unique<TcpRegistrar>(3);
      SelectedAddress = LoopbackAddress(3);
      TcpOpen();
      ASSERT_TRUE(registrar->Accept());
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TcpReceive(buffer, sizeof buffer), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 95ms);
    EXPECT_LT(waited, 600ms);
  }
}

TEST_F(NetLinkTest, EachStreamOpenedHasItsOwnConnectionNumber) {
  ASSERT_TRUE(NetOpen());
  AnswerDiscovery({{3, 2}});
  SelectedAddress = LoopbackAddress(3);
  uint8_t buffer[16];
  uint32_t first = 0, second = 0, again = 0;
  TcpOpen();
  TcpReceive(buffer, sizeof buffer, &first);
  TcpReceive(buffer, sizeof buffer, &again);
  TcpClose();
  TcpOpen();
  TcpReceive(buffer, sizeof buffer, &second);
  EXPECT_EQ(first, again);
  EXPECT_NE(first, second);
}

// The user-interface thread reopens both sockets while the exchange thread
// sends and receives: no call may act on a closed or reused descriptor, and
// nothing is left open afterwards.
TEST_F(NetLinkTest, ReopeningWhileTheOtherThreadUsesTheSocketsIsSafe) {
  ASSERT_TRUE(NetOpen());
  AnswerDiscovery({{3, 2}});
  TcpRegistrar registrar(3);
  UdpScale scale(3);
  SelectedAddress = LoopbackAddress(3);
  const int before = OpenDescriptorCount();

  std::atomic<bool> stop{false};
  std::thread exchange([&] {
    uint8_t buffer[64];
    uint32_t sender = 0;
    const Bytes poll = ToBytes(BuildPollRequest(KindPollFirst));
    while (!stop) {
      NetReceive(buffer, sizeof buffer, sender);
      TcpSend(poll.data(), poll.size());
      const ScaleEntry slot = ScaleSlot(0);
      // Address and device type of a slot are read together.
      EXPECT_TRUE(slot.Address == 0 ? slot.DeviceType == 0 : slot.DeviceType == 2);
    }
  });
  for (int i = 0; i < 200; ++i) {
    NetClose();
    NetOpen();
    scale.Send(ToBytes(BuildScaleAnswer({2})));
    TcpClose();
    TcpOpen();
  }
  stop = true;
  exchange.join();
  TcpClose();
  NetClose();
  // The UDP socket open at the start is closed now.
  EXPECT_EQ(OpenDescriptorCount(), before - 1);
}

}  // namespace
}  // namespace scale
