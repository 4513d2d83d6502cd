/*
 * Runs the built simulator as a child process and talks to it over pseudo-terminals, as the
 * display would over a serial port. A test starts the child with a protocol and usually a script,
 * reads the path of the line from its stdout, opens that path and compares the bytes that arrive.
 * Steps typed on stdin travel on another channel than the line, so those tests wait until the
 * steps have been seen before they ask for a weight. The last tests cover how the process ends and
 * which command lines it refuses.
 */
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "support/ReadBytes.h"
#include "support/Station.h"

namespace scale::sim::test {
namespace {

using namespace std::chrono_literals;
using scale::testing::ChildProcess;
using scale::testing::SimCommand;
using Bytes = std::vector<uint8_t>;

// The display's end of a serial line: raw, as the serial link sets it.
class LineEnd {
 public:
  // O_NOCTTY keeps the line from becoming the controlling terminal of the test process.
  explicit LineEnd(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY)) {
    termios settings{};
    if (fd_ >= 0 && tcgetattr(fd_, &settings) == 0) {
      // With a terminal's usual settings input would be held back until a newline, echoed to the
      // simulator, and the carriage return of a laboratory line turned into a newline.
      cfmakeraw(&settings);
      tcsetattr(fd_, TCSANOW, &settings);
    }
  }
  // Takes over a descriptor that is already open; the destructor closes it.
  explicit LineEnd(int fd) : fd_(fd) {}
  ~LineEnd() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor a second time.
  LineEnd(const LineEnd&) = delete;
  LineEnd& operator=(const LineEnd&) = delete;

  bool Open() const { return fd_ >= 0; }
  // A failed assertion leaves only this function; the calling test goes on and then fails on the
  // missing answer.
  void Send(Bytes bytes) { ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // Up to count bytes, gathered until they are all there or the time is up.
  Bytes Receive(size_t count, std::chrono::milliseconds timeout = 1000ms) {
    return scale::testing::ReadBytes(fd_, count, timeout);
  }
  Bytes Ask(Bytes request, size_t answerSize) {
    Send(request);
    return Receive(answerSize);
  }

 private:
  int fd_;
};

// Starts a serial scale and answers the path of its line.
std::string StartSerial(ChildProcess& sim) {
  // A start without a path fails the test here and answers an empty string, which cannot be
  // opened, so the caller's check of Open() stops it.
  const std::optional<std::string> path = sim.ReadLine(3000ms);
  EXPECT_TRUE(path) << "no path printed; is " << SimCommand({})[0] << " built?";
  return path.value_or("");
}

TEST(SimSerial, PolledTableScaleAnswersPollsAndCommandsOnItsPseudoTerminal) {
  ChildProcess sim(SimCommand({"--protocol", "1", "--script", "weight 1.234"}));
  const std::string path = StartSerial(sim);
  EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  {
    // The scope closes the line before it is opened again below; the simulator has to survive
    // that.
    LineEnd line(path);
    ASSERT_TRUE(line.Open());
    EXPECT_EQ(line.Ask({0x4A}, 5), (Bytes{0x80, 0x00, 0xD2, 0x04, 0x00}));
    // 0xE0 is stable, zero and net together. The zero command after it drops the tare, which
    // leaves 0xC0.
    EXPECT_EQ(line.Ask({0x0D}, 5), (Bytes{0xE0, 0x00, 0x00, 0x00, 0x00})) << "tare";
    EXPECT_EQ(line.Ask({0x0E}, 5), (Bytes{0xC0, 0x00, 0x00, 0x00, 0x00})) << "zero";
    line.Send({0x41});
    // Silence costs the full time-out, hence the shorter one.
    EXPECT_TRUE(line.Receive(1, 200ms).empty()) << "other bytes are not answered";
  }
  // The display closes and reopens the port at every protocol change.
  LineEnd again(path);
  ASSERT_TRUE(again.Open());
  // The zero point outlives the closed port: with a fresh state the 1.234 kg of the script would
  // show again.
  EXPECT_EQ(again.Ask({0x4A}, 5), (Bytes{0xC0, 0x00, 0x00, 0x00, 0x00}));
}

TEST(SimSerial, FrameScaleSendsWholeFramesUnasked) {
  ChildProcess sim(SimCommand({"--protocol", "2", "--interval", "40", "--script", "weight -10"}));
  LineEnd line(StartSerial(sim));
  ASSERT_TRUE(line.Open());
  // Four frames of five bytes. They are compared from the first byte on, so a frame cut off at the
  // opening of the line would shift all the rest and fail.
  const Bytes got = line.Receive(20, 2000ms);
  ASSERT_EQ(got.size(), 20u);
  for (size_t i = 0; i < got.size(); i += 5)
    EXPECT_EQ(Bytes(got.begin() + i, got.begin() + i + 5), (Bytes{0x55, 0xAA, 0x10, 0x27, 0x01}));
}

TEST(SimSerial, PlatformAnswersLettersAndAnswersACommandAsTheLetterBeforeIt) {
  ChildProcess sim(SimCommand({"--protocol", "3", "--script", "unit 4;weight 1.23"}));
  LineEnd line(StartSerial(sim));
  ASSERT_TRUE(line.Open());
  // Unit code 4 counts steps of 10 g, so 1.23 kg is 123 = 0x7B.
  EXPECT_EQ(line.Ask({'E'}, 2), (Bytes{0x7B, 0x00}));
  EXPECT_EQ(line.Ask({'H'}, 2), (Bytes{0x80, 0x04}));
  // A command has no answer format of its own: after 'H' the tare returns status and unit, after
  // 'E' the zero below returns two weight bytes. The order of these requests therefore matters.
  EXPECT_EQ(line.Ask({0x0D}, 2), (Bytes{0xE0, 0x04})) << "tare, answered as 'H'";
  EXPECT_EQ(line.Ask({'E'}, 2), (Bytes{0x00, 0x00}));
  EXPECT_EQ(line.Ask({0x0E}, 2), (Bytes{0x00, 0x00})) << "zero, answered as 'E'";
}

TEST(SimSerial, LaboratoryScaleSendsTextLines) {
  ChildProcess sim(SimCommand({"--protocol", "4", "--interval", "30", "--script", "weight 1.234"}));
  LineEnd line(StartSerial(sim));
  ASSERT_TRUE(line.Open());
  // Three lines of 18 characters.
  const Bytes got = line.Receive(54, 2000ms);
  const std::string text(got.begin(), got.end());
  EXPECT_EQ(text, "ST,GS   1.234 kg\r\nST,GS   1.234 kg\r\nST,GS   1.234 kg\r\n");
}

TEST(SimSerial, ServesAGivenDeviceWithTheProtocolsLine) {
  int master = -1;
  int slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  // The simulator opens this end itself by its name. The test keeps the master, which plays the
  // display here.
  close(slave);
  LineEnd line(master);
  ChildProcess sim(SimCommand({"--protocol", "3", "--device", name, "--script", "weight 1.234"}));
  EXPECT_EQ(StartSerial(sim), name);
  EXPECT_EQ(line.Ask({'E'}, 2), (Bytes{0xD2, 0x04}));

  termios settings{};
  // Line settings belong to the terminal, not to a descriptor, so a fresh opening shows what the
  // simulator has set.
  int slaveAgain = open(name, O_RDWR | O_NOCTTY);
  ASSERT_GE(slaveAgain, 0);
  ASSERT_EQ(tcgetattr(slaveAgain, &settings), 0);
  close(slaveAgain);
  EXPECT_EQ(cfgetospeed(&settings), speed_t(B19200));
  // A pseudo-terminal drops PARENB; what stays shows space, not mark, parity.
  EXPECT_EQ(settings.c_cflag & (PARODD | CMSPAR), tcflag_t(CMSPAR));
}

TEST(SimSerial, ScriptSettlesWaitsAndChangesTheLoad) {
  // The script runs on the simulator's clock, which starts after the launch:
  // on a busy machine a step may be seen late, never early. So the answers
  // are polled, and each change is checked against the launch.
  const auto launched = std::chrono::steady_clock::now();
  ChildProcess sim(SimCommand({"--protocol", "1", "--script", "settle 1.5;weight 2;wait 3;weight 0"}));
  LineEnd line(StartSerial(sim));
  ASSERT_TRUE(line.Open());
  // 2 kg is 2000 g = 0x07D0. The status goes from 0x00 while settling to 0x80, and is 0x40 once
  // the load is off: zero, but not stable yet.
  const Bytes settling{0x00, 0x00, 0xD0, 0x07, 0x00};
  const Bytes settled{0x80, 0x00, 0xD0, 0x07, 0x00};
  const Bytes takenOff{0x40, 0x00, 0x00, 0x00, 0x00};

  std::vector<Bytes> seen;
  std::vector<std::chrono::steady_clock::duration> seenAfter;
  const auto deadline = launched + 15s;
  while (std::chrono::steady_clock::now() < deadline && (seen.empty() || seen.back() != takenOff)) {
    const Bytes answer = line.Ask({0x4A}, 5);
    // Only changes are recorded, so any number of equal answers leaves one entry, and its time is
    // that of the first sighting.
    if (seen.empty() || seen.back() != answer) {
      seen.push_back(answer);
      seenAfter.push_back(std::chrono::steady_clock::now() - launched);
    }
    std::this_thread::sleep_for(50ms);
  }
  // This has to be an assertion, as the lines below index the second and third entry.
  ASSERT_EQ(seen, (std::vector<Bytes>{settling, settled, takenOff}))
      << "2 kg settling, then settled, then taken off and settling again";
  EXPECT_GE(seenAfter[1], 1500ms) << "settled before the settling time";
  EXPECT_GE(seenAfter[2], 3000ms) << "taken off before the wait was over";
}

TEST(SimSerial, StepsTypedOnStdinActAndTheEndOfStdinEndsIt) {
  ChildProcess sim(SimCommand({"--protocol", "1", "--stdin", "--verbose"}));
  LineEnd line(StartSerial(sim));
  ASSERT_TRUE(line.Open());
  sim.Write("weight 0.5\nnonsense\nunit g\n");
  // Two steps, not three: the bad line in between is not counted.
  ASSERT_TRUE(WaitForSteps(sim, 2)) << sim.Stderr();
  // Half a kilogram in tenths of a gram is 5000 = 0x1388, and the unit byte is 1 for grams.
  EXPECT_EQ(line.Ask({0x4A}, 5), (Bytes{0x80, 0x01, 0x88, 0x13, 0x00}))
      << "a bad line is skipped, the steps around it act";
  sim.CloseStdin();
  EXPECT_EQ(sim.Wait(2000ms), 0);
}

// A pulled cable: a polled scale answers nothing and a sending one sends
// nothing, until the cable is back.
TEST(SimSerial, UnpluggedScaleIsSilentUntilPluggedAgain) {
  for (const char* protocol : {"1", "2"}) {
    SCOPED_TRACE(protocol);
    ChildProcess sim(SimCommand({"--protocol", protocol, "--interval", "40", "--stdin", "--verbose"}));
    LineEnd line(StartSerial(sim));
    ASSERT_TRUE(line.Open());
    const bool polled = std::string(protocol) == "1";
    // Protocol 1 speaks only when polled, protocol 2 by itself every 40 ms, so 300 ms are ample
    // for one whole answer from either.
    const auto heard = [&] {
      if (polled) line.Send({0x4A});
      return line.Receive(5, 300ms);
    };
    EXPECT_EQ(heard().size(), 5u);
    sim.Write("unplug\n");
    ASSERT_TRUE(WaitForSteps(sim, 1)) << sim.Stderr();
    line.Receive(64, 100ms);  // a frame already under way
    EXPECT_TRUE(heard().empty());
    sim.Write("plug\n");
    // The count runs from the launch: the unplug was the first step, the plug is the second.
    ASSERT_TRUE(WaitForSteps(sim, 2)) << sim.Stderr();
    EXPECT_EQ(heard().size(), 5u);
  }
}

TEST(SimSerial, IgnoresStdinUnlessAskedAndEndsCleanly) {
  const struct {
    const char* how;
    std::vector<std::string> extra;
    int signal;  // 0: the script ends it
  } cases[] = {
      {"SIGTERM", {}, SIGTERM},
      {"SIGINT", {}, SIGINT},
      {"quit step", {"--script", "wait 0.5;quit"}, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"--protocol", "1"};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    ChildProcess sim(SimCommand(arguments));
    // Without --stdin the end of stdin must not end the simulator, unlike in the test of typed
    // steps above.
    sim.CloseStdin();
    LineEnd line(StartSerial(sim));
    ASSERT_TRUE(line.Open()) << c.how;
    // Gives a simulator that wrongly reacts to the closed stdin time to end, yet stays below the
    // 0.5 s after which the script quits.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(line.Ask({0x4A}, 5).size(), 5u) << c.how << ": running with stdin closed";
    // A signal must lead to an ordinary exit with code 0, the same as the quit step.
    EXPECT_EQ(c.signal ? sim.Stop(c.signal, 2000ms) : sim.Wait(2000ms), 0) << c.how;
  }
}

TEST(SimOptions, RefusesBadCommandLinesAndHelps) {
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--protocol", "5"},
      {"--protocol"},
      {"--protocol", "1", "--registrar"},
      {"--protocol", "1", "--script", "weight x"},
      {"--protocol", "1", "--script-file", "/nonexistent/steps"},
      {"--printing-scale", "--device", "/dev/null"},
      {"--registrar", "--port", "0"},
      {"--registrar", "--bind", "localhost"},
      {"--protocol", "1", "--bogus"},
  };
  for (const auto& arguments : bad) {
    ChildProcess sim(SimCommand(arguments));
    sim.CloseStdin();
    std::string shown;
    for (const auto& argument : arguments) shown += argument + " ";
    // Exit code 2 stands for a refused command line; the short wait also shows that no scale was
    // started and left running.
    EXPECT_EQ(sim.Wait(2000ms), 2) << shown;
  }
  ChildProcess help(SimCommand({"--help"}));
  const std::optional<std::string> first = help.ReadLine(2000ms);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->rfind("Usage: scale-sim", 0), 0u) << *first;
  EXPECT_EQ(help.Wait(2000ms), 0);
}

}  // namespace
}  // namespace scale::sim::test
