// The link with the termios port, on pseudo-terminals.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "Mentions.h"
#include "PseudoTerminal.h"
#include "engine/Exchange.h"
#include "engine/serial/SerialProtocols.h"
#include "links/ExchangePause.h"
#include "links/LinkFailure.h"
#include "links/SerialLink.h"
#include "links/TermiosPort.h"
#include "support/OrdinaryUser.h"

namespace scale {
namespace {

using namespace std::chrono_literals;
using test::DescriptorsOn;
using test::MillisecondsOf;
using test::Mentions;
using testing::RunAsOrdinaryUser;

constexpr uint8_t Port = 7;
constexpr uid_t Nobody = 65534;

class PseudoTerminalLink : public ::testing::Test {
 protected:
  void SetUp() override { overrides.PointPort(Port, pty.SlavePath()); }
  void TearDown() override { ComClose(); }

  bool OpenPort() { return ComOpen(Port, 4800, ParityEven, 8, 1); }

  test::OverrideFolder overrides;
  test::PseudoTerminal pty;
};

TEST_F(PseudoTerminalLink, OpenPortCarriesBytesBothWays) {
  ASSERT_TRUE(OpenPort());
  uint8_t byte = 0;
  pty.Send(0x4A);
  bool got = false;
  EXPECT_LT(MillisecondsOf([&] { got = ComRead(byte); }), 50);
  EXPECT_TRUE(got);
  EXPECT_EQ(byte, 0x4A);

  EXPECT_TRUE(ComWrite(0x55));
  EXPECT_EQ(pty.Receive(500ms), std::optional<uint8_t>(0x55));
  EXPECT_EQ(DescriptorsOn(pty.SlavePath()), 1);
}

TEST_F(PseudoTerminalLink, OpenDiscardsWhatWaitedOnTheLine) {
  // Another holder keeps the line alive, so what the scale sent before the
  // open is still waiting in it.
  const int keeper = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(keeper, 0);
  pty.Send(0x4A);
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(OpenPort());
  uint8_t byte = 0;
  EXPECT_FALSE(ComRead(byte));
  close(keeper);
}

TEST_F(PseudoTerminalLink, LineIsRawEightBitsOneStopBitWhateverTheCallerAsks) {
  ASSERT_TRUE(ComOpen(Port, 19200, ParitySpace, 7, 2));
  const termios line = pty.SlaveLine();
  EXPECT_EQ(cfgetospeed(&line), speed_t(B19200));
  EXPECT_EQ(line.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_EQ(line.c_cflag & (CSTOPB | CRTSCTS | PARODD), 0u);
  // A pseudo-terminal drops PARENB by itself; the space mark stays.
  EXPECT_NE(line.c_cflag & CMSPAR, 0u);
  EXPECT_EQ(line.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(line.c_lflag & (ICANON | ECHO), 0u);
}

// A scale at another speed or parity than the protocol tried reaches a real
// line as bytes with framing or parity errors: the line drops them (and
// breaks) before any decoder could take them for a frame. A pseudo-terminal
// has no speed or parity, so what is checked is the line as set.
TEST_F(PseudoTerminalLink, EveryProtocolsLineDropsBytesWithParityOrFramingErrors) {
  for (int32_t number = 1; number <= 4; ++number) {
    SCOPED_TRACE("protocol " + std::to_string(number));
    const SerialProtocol& protocol = SerialProtocolFor(number);
    ASSERT_TRUE(ComOpen(Port, protocol.Baud, protocol.Parity, 8, 1));
    const termios line = pty.SlaveLine();
    EXPECT_EQ(line.c_iflag & (INPCK | IGNPAR | IGNBRK), tcflag_t(INPCK | IGNPAR | IGNBRK));
    EXPECT_EQ(line.c_iflag & (PARMRK | BRKINT | ISTRIP), 0u) << "nothing marked, nothing stripped";
    ComClose();
  }
}

TEST_F(PseudoTerminalLink, ReadWithoutAByteWaitsThenFails) {
  uint8_t byte = 0;
  // No port held: only the pause.
  const auto withoutPort = MillisecondsOf([&] { EXPECT_FALSE(ComRead(byte)); });
  EXPECT_GE(withoutPort, 95);
  EXPECT_LT(withoutPort, 180);

  // A silent port: the byte time-out, then the pause.
  ASSERT_TRUE(OpenPort());
  const auto silent = MillisecondsOf([&] { EXPECT_FALSE(ComRead(byte)); });
  EXPECT_GE(silent, 195);
  EXPECT_LT(silent, 320);

  // Somebody waits for the exchange thread to end: the wait under way ends.
  std::thread waiter([] {
    std::this_thread::sleep_for(30ms);
    HurryExchange hurry;
    std::this_thread::sleep_for(300ms);
  });
  const auto hurried = MillisecondsOf([&] { EXPECT_FALSE(ComRead(byte)); });
  waiter.join();
  EXPECT_LT(hurried, 150);
  // And once nobody waits, the next read waits its whole time again.
  EXPECT_GE(MillisecondsOf([&] { EXPECT_FALSE(ComRead(byte)); }), 195);
}

TEST_F(PseudoTerminalLink, BurstLongerThanOneReadArrivesWholeAndInOrder) {
  ASSERT_TRUE(OpenPort());
  for (int i = 0; i < 150; ++i) pty.Send(static_cast<uint8_t>(i));
  std::this_thread::sleep_for(20ms);
  for (int i = 0; i < 150; ++i) {
    uint8_t byte = 0;
    ASSERT_TRUE(ComRead(byte)) << "byte " << i;
    EXPECT_EQ(byte, static_cast<uint8_t>(i));
  }
  uint8_t byte = 0;
  EXPECT_FALSE(ComRead(byte));
  // Bytes held back from a read are not handed out after the port is opened again.
  pty.Send(0x11);
  pty.Send(0x22);
  ASSERT_TRUE(ComRead(byte));
  ComClose();
  ASSERT_TRUE(OpenPort());
  EXPECT_FALSE(ComRead(byte));
}

TEST_F(PseudoTerminalLink, CloseReleasesThePortAndASecondCloseDoesNothing) {
  ASSERT_TRUE(OpenPort());
  // Held by the lock alone: a mark on a pseudo-terminal would outlive a
  // display that was killed.
  EXPECT_FALSE(pty.SlaveMarkedExclusive());

  EXPECT_TRUE(ComClose());
  EXPECT_EQ(DescriptorsOn(pty.SlavePath()), 0);
  EXPECT_FALSE(pty.SlaveMarkedExclusive());
  EXPECT_TRUE(ComClose());

  uint8_t byte = 0;
  pty.Send(0x01);
  EXPECT_FALSE(ComRead(byte));
  EXPECT_FALSE(ComWrite(0x02));
  EXPECT_FALSE(ComDtr(true));

  // Another program can take the port now.
  const int other = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
}

TEST_F(PseudoTerminalLink, PortHeldElsewhereDoesNotOpenAndSaysSo) {
  const std::string entry = overrides.Path() + "/COM7";
  LinkFailure failure;
  // Another program with a lock on the device.
  const int other = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(ComOpen(Port, 4800, ParityEven, 8, 1, &failure));
  EXPECT_EQ(failure.Device, entry);
  EXPECT_EQ(failure.Step, "flock");
  EXPECT_EQ(failure.Error, EWOULDBLOCK);
  EXPECT_TRUE(Mentions(DescribeLinkFailure(failure), {entry, "занят другой программой"}));
  EXPECT_EQ(DescriptorsOn(pty.SlavePath()), 1);
  EXPECT_FALSE(pty.SlaveMarkedExclusive());
  ASSERT_EQ(flock(other, LOCK_UN), 0);

  // Another program that marked the tty exclusive instead, without a lock
  // (we run as root here, which the mark alone would not stop).
  ASSERT_EQ(ioctl(other, TIOCEXCL), 0);
  EXPECT_FALSE(ComOpen(Port, 4800, ParityEven, 8, 1, &failure));
  EXPECT_EQ(failure.Step, "TIOCEXCL");
  EXPECT_EQ(failure.Error, EBUSY);
  EXPECT_TRUE(Mentions(DescribeLinkFailure(failure), {"занят другой программой"}));
  // Their mark is left alone.
  EXPECT_TRUE(pty.SlaveMarkedExclusive());
  close(other);

  // The same mark left by a holder that is gone (killed before it could
  // clear it): the lock is free and nobody has the tty open, so the port is
  // taken over, and the mark with it.
  EXPECT_TRUE(pty.SlaveMarkedExclusive());
  ASSERT_TRUE(OpenPort());
  EXPECT_FALSE(pty.SlaveMarkedExclusive());
  ComClose();

  // A second open by ourselves while the link holds the port.
  ASSERT_TRUE(OpenPort());
  TermiosPort second;
  failure = {};
  EXPECT_FALSE(second.Open(Port, 4800, ParityEven, failure));
  EXPECT_EQ(failure.Device, entry);
  EXPECT_EQ(failure.Step, "flock");
  EXPECT_EQ(failure.Error, EWOULDBLOCK);
  EXPECT_EQ(DescriptorsOn(pty.SlavePath()), 1);
  ComClose();
  EXPECT_TRUE(second.Open(Port, 4800, ParityEven, failure));
}

TEST_F(PseudoTerminalLink, PortsThatCannotOpenHoldNothingAndTellWhy) {
  const std::string file = overrides.Path() + "/plain-file";
  std::ofstream(file) << "x";
  overrides.PointPort(5, pty.SlavePath());                // the network link's number
  overrides.PointPort(9, file);                           // not a terminal
  overrides.PointPort(10, overrides.Path() + "/missing");  // pinned adapter unplugged
  ASSERT_TRUE(OpenPort());  // held when the failing opens come: let go, not leaked

  const struct {
    uint8_t port;
    std::string device;
    const char* step;
    int error;
    const char* words;  // what the user is told
  } cases[] = {
      {5, "COM5", "device name", 0, "нет устройства"},
      {9, overrides.Path() + "/COM9", "isatty", ENOTTY, "не последовательный порт"},
      {10, overrides.Path() + "/COM10", "open", ENOENT, "не найдено"},
      {200, "COM200", "device name", 0, "нет устройства"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("COM" + std::to_string(c.port));
    LinkFailure failure;
    EXPECT_FALSE(ComOpen(c.port, 4800, ParityEven, 8, 1, &failure));
    EXPECT_EQ(failure.Device, c.device);
    EXPECT_EQ(failure.Step, c.step);
    EXPECT_EQ(failure.Error, c.error);
    EXPECT_TRUE(Mentions(DescribeLinkFailure(failure), {c.device, c.words}));
    EXPECT_EQ(DescriptorsOn(pty.SlavePath()), 0);
    EXPECT_EQ(DescriptorsOn(file), 0);
    EXPECT_FALSE(ComWrite(0x4A));
  }
}

// What the unprivileged user nobody sees when it opens the port, a line each.
std::vector<std::string> OpenAsNobody(uint8_t port) {
  const std::string text = RunAsOrdinaryUser([port] {
    LinkFailure failure;
    const bool opened = ComOpen(port, 4800, ParityEven, 8, 1, &failure);
    return std::string(opened ? "opened" : "refused") + "\n" + failure.Device + "\n" +
           failure.Step + "\n" + std::to_string(failure.Error) + "\n" +
           DescribeLinkFailure(failure);
  });
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

TEST_F(PseudoTerminalLink, DeviceWithoutPermissionNamesTheUserAndTheGroupToJoin) {
  // Root opens any device, so the open runs as nobody, which may still
  // reach the COM entry but not the device behind it.
  ASSERT_EQ(chmod(overrides.Path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(pty.SlavePath().c_str(), 0), 0);
  const std::vector<std::string> lines = OpenAsNobody(Port);
  ASSERT_GE(lines.size(), 5u) << (lines.empty() ? "" : lines[0]);
  EXPECT_EQ(lines[0], "refused");
  EXPECT_EQ(lines[1], overrides.Path() + "/COM7");
  EXPECT_EQ(lines[2], "open");
  EXPECT_EQ(lines[3], std::to_string(EACCES));
  const passwd* nobody = getpwuid(Nobody);
  ASSERT_NE(nobody, nullptr);
  const std::string user = nobody->pw_name;
  EXPECT_TRUE(Mentions(lines[4], {overrides.Path() + "/COM7", "пользователь " + user,
                                     "sudo usermod -aG dialout " + user}));
}

TEST_F(PseudoTerminalLink, PlatformScaleLineOpensAndCarriesItsPoll) {
  // Space parity: the pseudo-terminal drops PARENB, which a real adapter
  // must not do.
  const SerialProtocol& platform = SerialProtocolFor(3);
  ASSERT_EQ(platform.Parity, ParitySpace);
  LinkFailure failure;
  ASSERT_TRUE(ComOpen(Port, platform.Baud, platform.Parity, 8, 1, &failure))
      << DescribeLinkFailure(failure);
  EXPECT_EQ(failure.Step, "");
  const termios line = pty.SlaveLine();
  EXPECT_EQ(cfgetospeed(&line), speed_t(B19200));
  EXPECT_NE(line.c_cflag & CMSPAR, 0u);
  EXPECT_TRUE(ComWrite('E'));
  EXPECT_EQ(pty.Receive(500ms), std::optional<uint8_t>('E'));
}

TEST_F(PseudoTerminalLink, HungUpDeviceIsLetGoAndComesBackUnderItsName) {
  ASSERT_TRUE(OpenPort());
  pty.Unplug();

  // Every empty read keeps its pause: no busy loop on the dead device, and
  // the first one closes the dead descriptor.
  uint8_t byte = 0;
  for (int i = 0; i < 3; ++i) {
    const auto took = MillisecondsOf([&] { EXPECT_FALSE(ComRead(byte)); });
    EXPECT_GE(took, 95);
    EXPECT_EQ(DescriptorsOn(pty.SlavePath()), 0);
  }

  // Plugged in again, the adapter shows up under the same COM entry.
  test::PseudoTerminal replugged;
  overrides.PointPort(Port, replugged.SlavePath());
  ASSERT_TRUE(OpenPort());
  replugged.Send(0x4A);
  ASSERT_TRUE(ComRead(byte));
  EXPECT_EQ(byte, 0x4A);
}

TEST_F(PseudoTerminalLink, WriteToAHungUpDeviceFailsAndLetsItGo) {
  ASSERT_TRUE(OpenPort());
  pty.Unplug();
  EXPECT_FALSE(ComWrite(0x4A));
  EXPECT_EQ(DescriptorsOn(pty.SlavePath()), 0);
}

}  // namespace
}  // namespace scale
