/*
 * Runs the scale simulator as a child process and talks to it over real sockets, as a display
 * would. Each test starts it on an address, waits for the printed endpoint, discovers it by UDP
 * and then reads registrations as datagrams or polls for weight and tare over TCP. Commands
 * written to its standard input change the scale meanwhile, and the tests wait for them to be
 * carried out where the order matters. Broadcast discovery needs a fixed port and network, so that
 * test runs in a network namespace of a forked child.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include <ctime>
#include <set>
#include <thread>

#include "engine/network/Packets.h"
#include "links/NetLink.h"
#include "support/ReadBytes.h"
#include "support/Station.h"

namespace scale::sim::test {
namespace {

using namespace std::chrono_literals;
using scale::testing::ChildProcess;
using scale::testing::SimCommand;
using Bytes = std::vector<uint8_t>;

// Loopback addresses and a port of this test run, so that runs side by side
// do not meet.
std::string Address(int host) {
  return "127.77." + std::to_string(getpid() % 250) + "." + std::to_string(host);
}
// Lies between 20000 and 39999, above the privileged ports and within 16 bits.
uint16_t Port() { return static_cast<uint16_t>(20000 + getpid() % 20000); }

sockaddr_in Endpoint(const std::string& address, uint16_t port) {
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &endpoint.sin_addr);
  return endpoint;
}

std::string Text(const sockaddr_in& endpoint) {
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &endpoint.sin_addr, text, sizeof text);
  return text;
}

// A socket of the display's side; closes itself.
class Socket {
 public:
  // SOCK_CLOEXEC keeps the simulators started later from inheriting the descriptor and holding the
  // connection open.
  explicit Socket(int type) : fd_(socket(AF_INET, type | SOCK_CLOEXEC, 0)) {}
  ~Socket() { close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int Fd() const { return fd_; }

  // Returns void because ASSERT_EQ needs it; a failure leaves this method but not the calling
  // test.
  void SendTo(const Bytes& bytes, const sockaddr_in& to) {
    ASSERT_EQ(sendto(fd_, bytes.data(), bytes.size(), 0,
                     reinterpret_cast<const sockaddr*>(&to), sizeof to),
              ssize_t(bytes.size()));
  }
  // One datagram, or nothing within the time.
  std::optional<Bytes> ReceiveFrom(sockaddr_in& from, std::chrono::milliseconds timeout = 1000ms) {
    pollfd wait{fd_, POLLIN, 0};
    // 0 means the time ran out and a negative value an error; both count as no datagram.
    if (poll(&wait, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    Bytes bytes(2048);
    socklen_t size = sizeof from;
    const ssize_t got =
        recvfrom(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (got < 0) return std::nullopt;
    // Cuts the buffer to the length of the datagram, since the parsers are given the size as well.
    bytes.resize(static_cast<size_t>(got));
    return bytes;
  }
  // Exactly count bytes of the stream, or what came within the time.
  Bytes Receive(size_t count, std::chrono::milliseconds timeout = 1000ms) {
    return scale::testing::ReadBytes(fd_, count, timeout);
  
}

 private:
  int fd_;
};

Bytes Discovery() {
  const auto request = BuildDiscoveryRequest();
  return {request.begin(), request.end()};
}

Bytes Poll(uint8_t code) {
  const auto request = BuildPollRequest(code);
  return {request.begin(), request.end()};
}

std::vector<std::string> NetArguments(const char* kind, const std::string& address,
                                      const std::string& script) {
  // All simulators of a run share the port and differ in the address alone.
  return {kind, "--bind", address, "--port", std::to_string(Port()), "--stdin",
          "--verbose", "--script", script};
}

void ExpectServing(ChildProcess& sim, const std::string& address) {
  // The line also serves as the sign that the simulator is up, so tests call this before they send
  // anything.
  const std::optional<std::string> first = sim.ReadLine(3000ms);
  ASSERT_TRUE(first) << "no address printed; is " << SimCommand({})[0] << " built?";
  EXPECT_EQ(*first, address + ":" + std::to_string(Port()));
}

// Discovers the scale from that socket; answers the device type it announced.
std::optional<uint16_t> Discover(Socket& display, const std::string& address) {
  display.SendTo(Discovery(), Endpoint(address, Port()));
  sockaddr_in from{};
  const std::optional<Bytes> answer = display.ReceiveFrom(from);
  // No answer and an answer that can't be parsed both give nothing, so comparing the result with a
  // device type fails in either case.
  if (!answer) return std::nullopt;
  EXPECT_EQ(Text(from), address) << "answered from the address it serves";
  EXPECT_EQ(ntohs(from.sin_port), Port());
  const std::optional<ScaleAnswer> parsed = ParseScaleAnswer(answer->data(), answer->size());
  if (!parsed) return std::nullopt;
  return parsed->DeviceType;
}

TEST(SimNet, PrintingScaleSendsRegistrationsToEveryoneWhoDiscoveredIt) {
  const std::string address = Address(1);
  ChildProcess sim(SimCommand(NetArguments("--printing-scale", address,
                              "weight 1.5;price 82.3;operator 2;plu 45")));
  ExpectServing(sim, address);
  Socket first(SOCK_DGRAM);
  Socket second(SOCK_DGRAM);

  sim.Write("register\n");  // nobody to send it to yet
  // The script has four steps and register is the fifth. Without waiting, the discovery below
  // could overtake it, and the first display would get a registration meant for nobody.
  ASSERT_TRUE(WaitForSteps(sim, 5)) << sim.Stderr();
  EXPECT_EQ(Discover(first, address), DeviceTypePrinting);
  EXPECT_EQ(Discover(second, address), DeviceTypePrinting);
  EXPECT_EQ(Discover(second, address), DeviceTypePrinting) << "asked twice, listed once";

  first.SendTo(Poll(KindPollFirst), Endpoint(address, Port()));
  sockaddr_in from{};
  // The poll is valid but came as a datagram; 200 ms of silence count as no answer.
  EXPECT_FALSE(first.ReceiveFrom(from, 200ms)) << "only discovery is answered on UDP";

  // Both registrations go to both displays, numbered 1 and 2, with 1500 g and then 200 g.
  sim.Write("register\nweight 0.2\nregister\n");
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  for (Socket* display : {&first, &second}) {
    std::vector<RegistrationReport> reports;
    for (int i = 0; i < 2; ++i) {
      const std::optional<Bytes> datagram = display->ReceiveFrom(from);
      ASSERT_TRUE(datagram) << "registration " << i + 1;
      const auto report = ParseRegistrationReport(datagram->data(), datagram->size());
      ASSERT_TRUE(report);
      reports.push_back(*report);
    }
    // Would catch the second display being listed twice, as it would then get more than two
    // datagrams.
    EXPECT_FALSE(display->ReceiveFrom(from, 200ms)) << "each display gets each registration once";
    EXPECT_EQ(reports[0].Subkind, RegistrationSubkind);
    EXPECT_EQ(reports[0].Number, 1u) << "the one nobody got is not counted";
    EXPECT_EQ(reports[0].Weight, 1500);
    EXPECT_EQ(reports[0].Amount, 12345u);
    EXPECT_EQ(reports[0].Operator, 2);
    EXPECT_EQ(reports[0].Plu, 45u);
    EXPECT_EQ(reports[0].Day, local.tm_mday);
    EXPECT_EQ(reports[0].Month, local.tm_mon + 1);
    EXPECT_EQ(reports[0].Year, local.tm_year % 100);
    EXPECT_EQ(reports[1].Number, 2u);
    EXPECT_EQ(reports[1].Weight, 200);
  }
  // The end of its input is the simulator's signal to finish, with exit code 0.
  sim.CloseStdin();
  EXPECT_EQ(sim.Wait(2000ms), 0);
}

TEST(SimNet, RegistrarAnswersEachPollInItsStreamWithWeightOrTare) {
  const std::string address = Address(2);
  ChildProcess sim(SimCommand(NetArguments("--registrar", address, "weight 0.5;tare;weight 2")));
  ExpectServing(sim, address);
  Socket udp(SOCK_DGRAM);
  EXPECT_EQ(Discover(udp, address), DeviceTypeRegistrar);

  Socket stream(SOCK_STREAM);
  const sockaddr_in scale = Endpoint(address, Port());
  ASSERT_EQ(connect(stream.Fd(), reinterpret_cast<const sockaddr*>(&scale), sizeof scale), 0);
  // Inside this test the name send means the lambda, so the system call is reached as ::send.
  const auto send = [&](const Bytes& bytes) {
    ASSERT_EQ(::send(stream.Fd(), bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  };

  send(Poll(KindPollFirst));
  Bytes got = stream.Receive(WeightAnswerSize);
  std::optional<WeightAnswer> weight = ParseWeightAnswer(got.data(), got.size());
  ASSERT_TRUE(weight);
  // Gross 2 kg less the 0.5 kg tare, counted in grams.
  EXPECT_EQ(weight->Count, 1500);
  EXPECT_EQ(weight->Unit, 1);
  EXPECT_EQ(weight->Stable, 1);

  // A request split in two, after a stray byte.
  const Bytes tarePoll = Poll(KindPollSecond);
  // The simulator has to skip the 00, then keep the three bytes until the rest of the request
  // arrives.
  send({0x00, tarePoll[0], tarePoll[1], tarePoll[2]});
  // Gives the first part time to be read on its own; sent at once, the parts could arrive joined.
  std::this_thread::sleep_for(50ms);
  send(Bytes(tarePoll.begin() + 3, tarePoll.end()));
  got = stream.Receive(TareAnswerSize);
  const std::optional<TareAnswer> tare = ParseTareAnswer(got.data(), got.size());
  ASSERT_TRUE(tare);
  EXPECT_EQ(tare->Count, 500);
  EXPECT_EQ(tare->Unit, 1);

  // The scale changes; two requests in one segment get two answers in order.
  sim.Write("unit g;settle 5\n");
  // Three steps of the script and these two make five. Polling earlier could still find the old
  // unit.
  ASSERT_TRUE(WaitForSteps(sim, 5)) << sim.Stderr();
  Bytes both = Poll(KindPollFirst);
  both.insert(both.end(), tarePoll.begin(), tarePoll.end());
  send(both);
  // The answers follow each other in the stream with nothing between them, so the second begins
  // WeightAnswerSize bytes in.
  got = stream.Receive(WeightAnswerSize + TareAnswerSize);
  weight = ParseWeightAnswer(got.data(), got.size());
  ASSERT_TRUE(weight);
  // The same 1.5 kg net, now in tenths of a gram.
  EXPECT_EQ(weight->Count, 15000);
  EXPECT_EQ(weight->Unit, 0);
  // Nothing was put on the scale, yet with a settle time of 5 the load counts as still settling.
  EXPECT_EQ(weight->Stable, 0);
  const auto secondTare =
      ParseTareAnswer(got.data() + WeightAnswerSize, got.size() - WeightAnswerSize);
  ASSERT_TRUE(secondTare);
  EXPECT_EQ(secondTare->Count, 5000);

  EXPECT_EQ(sim.Stop(SIGTERM, 2000ms), 0);
}

TEST(SimNet, SimulatorsOnSeveralAddressesAreSeveralScales) {
  const std::string printingAddress = Address(3);
  const std::string registrarAddress = Address(4);
  ChildProcess printing(SimCommand(NetArguments("--printing-scale", printingAddress, "")));
  ChildProcess registrar(SimCommand(NetArguments("--registrar", registrarAddress, "weight 7")));
  ExpectServing(printing, printingAddress);
  ExpectServing(registrar, registrarAddress);

  Socket udp(SOCK_DGRAM);
  EXPECT_EQ(Discover(udp, printingAddress), DeviceTypePrinting);
  EXPECT_EQ(Discover(udp, registrarAddress), DeviceTypeRegistrar);

  Socket stream(SOCK_STREAM);
  const sockaddr_in scale = Endpoint(registrarAddress, Port());
  ASSERT_EQ(connect(stream.Fd(), reinterpret_cast<const sockaddr*>(&scale), sizeof scale), 0);
  const Bytes poll = Poll(KindPollFirst);
  ASSERT_EQ(send(stream.Fd(), poll.data(), poll.size(), 0), ssize_t(poll.size()));
  const Bytes got = stream.Receive(WeightAnswerSize);
  const auto weight = ParseWeightAnswer(got.data(), got.size());
  ASSERT_TRUE(weight);
  EXPECT_EQ(weight->Count, 7000);

  Socket toPrinting(SOCK_STREAM);
  const sockaddr_in printingEndpoint = Endpoint(printingAddress, Port());
  // Discovery was answered above, so the simulator is running and the failure concerns TCP alone.
  EXPECT_NE(connect(toPrinting.Fd(), reinterpret_cast<const sockaddr*>(&printingEndpoint),
                    sizeof printingEndpoint),
            0)
      << "a printing scale serves no stream";
}

// Sends one broadcast discovery; answers the addresses that answered it, one
// a line, in order.
std::string DiscoverAll() {
  Socket display(SOCK_DGRAM);
  const int on = 1;
  // Without this option the system refuses to send to a broadcast address.
  setsockopt(display.Fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  display.SendTo(Discovery(), Endpoint("255.255.255.255", 5001));
  // Sorts the addresses and drops repeats, so the result doesn't depend on who answered first.
  std::set<std::string> from;
  sockaddr_in sender{};
  // The 500 ms start anew after each datagram, so the loop ends at the first such silence.
  while (const auto answer = display.ReceiveFrom(sender, 500ms))
    if (ParseScaleAnswer(answer->data(), answer->size())) from.insert(Text(sender));
  std::string answered;
  for (const std::string& address : from) answered += address + "\n";
  return answered;
}

// Inside a network namespace of its own (so the broadcast stays there), two
// simulators bound to two addresses both answer one broadcast discovery.
// Runs in a child; answers the addresses that answered, one a line.
std::string BroadcastInPrivateNetwork() {
  // Carries the child's result back as text, since the two processes share no memory after the
  // fork.
  int results[2];
  if (pipe(results) != 0) return "pipe failed";
  // unshare changes the network of the process that calls it, so a child does it and the test
  // process keeps its own.
  const pid_t child = fork();
  if (child == 0) {
    close(results[0]);
    const auto report = [&](const std::string& text) {
      (void)!write(results[1], text.data(), text.size());
      // Ends the child at once, without the exit handlers and buffered output copied from the test
      // process. Nothing after a call of report runs, so the steps below need no else.
      _exit(0);
    };
    // Needs privileges that an ordinary user often lacks, hence a skip and not a failure.
    if (unshare(CLONE_NEWNET) != 0) report("skip: cannot make a network namespace");
    if (std::system("ip link set lo up && ip link add simnet0 type veth peer name simnet1 && "
                    "ip addr add 10.9.0.1/24 dev simnet0 && ip addr add 10.9.0.2/24 dev simnet0 && "
                    "ip link set simnet0 up && ip link set simnet1 up && "
                    "ip route add default dev simnet0") != 0)
      report("skip: cannot set up the private network");
    std::string answered;
    {
      // Both live in a block of their own because report leaves by _exit, which runs no
      // destructors.
      ChildProcess first(SimCommand({"--registrar", "--bind", "10.9.0.1", "--port", "5001"}));
      ChildProcess second(SimCommand({"--printing-scale", "--bind", "10.9.0.2", "--port", "5001"}));
      if (!first.ReadLine(3000ms) || !second.ReadLine(3000ms)) {
        answered = "simulators did not start";
      } else {
        answered = DiscoverAll();
      }
    }  // both simulators end here, before the child does
    report(answered);
  }
  // While the parent held this end open, the read below would never see the end of the data.
  close(results[1]);
  std::string text;
  char chunk[256];
  ssize_t got;
  while ((got = read(results[0], chunk, sizeof chunk)) > 0) text.append(chunk, size_t(got));
  close(results[0]);
  // Collects the finished child so that it doesn't remain as a zombie.
  waitpid(child, nullptr, 0);
  return text;
}

TEST(SimNet, ScalesBoundToOneAddressStillHearBroadcastDiscovery) {
  const std::string answered = BroadcastInPrivateNetwork();
  if (answered.rfind("skip:", 0) == 0) {
    // Where CI is set, a skip would hide that the broadcast was never tried, so it fails there.
    if (std::getenv("CI")) FAIL() << answered << " (CI must be able to)";
    GTEST_SKIP() << answered;
  }
  EXPECT_EQ(answered, "10.9.0.1\n10.9.0.2\n");
}

}  // namespace
}  // namespace scale::sim::test
