// The link's guard above any device, shown with a scripted one.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PseudoTerminal.h"
#include "links/SerialLink.h"

namespace scale {
namespace {

using namespace std::chrono_literals;
using test::MillisecondsOf;

// Logs every call; Read takes readTime and then delivers a byte unless told
// the device is dead. It has no Interrupt of its own, like a simple fake.
class ScriptedDevice : public SerialDevice {
 public:
  bool Open(uint8_t port, int32_t baud, uint8_t parity, LinkFailure& failure) override {
    Log("open " + std::to_string(port) + " " + std::to_string(baud) + " " +
        std::to_string(parity));
    // On success failure is left untouched, so if an old reason disappears, it was not this device
    // that cleared it.
    if (!opens) failure = refusal;
    return opens;
  }
  void Close() override {
    // inCall is above zero only while Read sleeps. The flag is never reset, so a test can check it
    // after all threads are done.
    if (inCall > 0) closedDuringCall = true;
    Log("close");
  }
  bool Write(uint8_t) override { return true; }
  bool Read(uint8_t& byte) override {
    // Counted before the sleep, so a test that sees reads rise knows that a read has begun.
    ++reads;
    Call([this] { std::this_thread::sleep_for(readTime); });
    if (dead) return false;
    byte = 0x4A;
    return true;
  }
  bool SetDtr(bool) override { return true; }
  bool HungUp() const override { return dead; }

  std::vector<std::string> Calls() {
    // The list is copied under the lock, so the caller can compare it while another thread may
    // still log.
    std::lock_guard lock(mutex);
    return calls;
  }

  bool opens = true;
  LinkFailure refusal;
  std::atomic<bool> dead{false};
  std::chrono::milliseconds readTime{0};
  std::atomic<int> reads{0};
  std::atomic<bool> closedDuringCall{false};

 private:
  template <typename F>
  void Call(F&& f) {
    ++inCall;
    f();
    --inCall;
  }
  void Log(const std::string& call) {
    std::lock_guard lock(mutex);
    calls.push_back(call);
  }

  std::atomic<int> inCall{0};
  std::mutex mutex;
  std::vector<std::string> calls;
};

class GuardedDevice : public testing::Test {
 protected:
  // The link gets a pointer to a member of the fixture, so the device must be taken out again
  // before the fixture is destroyed.
  void SetUp() override { UseSerialDevice(&device); }
  void TearDown() override {
    // Closing comes first, while the scripted device is still the one in use; only then is the
    // pointer cleared.
    ComClose();
    UseSerialDevice(nullptr);
  }
  ScriptedDevice device;
};

TEST_F(GuardedDevice, CloseWaitsForTheReadInProgressWhichGivesNoByte) {
  device.readTime = 60ms;
  ASSERT_TRUE(ComOpen(7, 4800, ParityEven, 8, 1));
  std::atomic<bool> got{false};
  std::thread reader([&] {
    uint8_t byte = 0;
    got = ComRead(byte);
  });
  while (device.reads == 0) std::this_thread::yield();
  // The loop above ends once the read has raised its counter, with nearly all of its 60 ms still
  // to sleep, so this close arrives in the middle of the read.
  ComClose();
  reader.join();
  EXPECT_FALSE(device.closedDuringCall);
  EXPECT_FALSE(got);  // the byte that came during the close is dropped
  EXPECT_EQ(device.Calls(), (std::vector<std::string>{"open 7 4800 1", "close"}));
}

TEST_F(GuardedDevice, OpenPassesTheLineAndLetsGoOfAPortStillHeld) {
  // Seven data bits and two stop bits are asked for, but the device's Open has no parameter for
  // them: only port, speed and parity show up in the log.
  ASSERT_TRUE(ComOpen(7, 19200, ParitySpace, 7, 2));
  ASSERT_TRUE(ComOpen(8, 9600, ParityNone, 8, 1));
  EXPECT_TRUE(ComClose());
  EXPECT_TRUE(ComClose());
  // The second open closes port 7 before it opens port 8. Of the two closes after it only the
  // first reaches the device, though both return true.
  EXPECT_EQ(device.Calls(), (std::vector<std::string>{"open 7 19200 2", "close",
                                                      "open 8 9600 0", "close"}));
}

TEST_F(GuardedDevice, FailedOpenHoldsNoPort) {
  device.opens = false;
  EXPECT_FALSE(ComOpen(7, 4800, ParityEven, 8, 1));
  uint8_t byte = 0;
  EXPECT_FALSE(ComRead(byte));
  // The scripted Write and SetDtr always return true, so a false here comes from the link, which
  // holds no port.
  EXPECT_FALSE(ComWrite(0x4A));
  EXPECT_FALSE(ComDtr(true));
  ComClose();
  EXPECT_EQ(device.reads, 0);
  EXPECT_EQ(device.Calls(), (std::vector<std::string>{"open 7 4800 1"}));
}

TEST_F(GuardedDevice, FailedOpenPassesTheDevicesReasonOnAndASuccessClearsIt) {
  device.opens = false;
  // The same failure object goes through every open below, so each expectation also shows that
  // nothing of the previous reason is left in it.
  device.refusal = {"/dev/ttyUSB1", "flock", EWOULDBLOCK};
  LinkFailure failure;
  EXPECT_FALSE(ComOpen(7, 4800, ParityEven, 8, 1, &failure));
  EXPECT_EQ(failure.Device, "/dev/ttyUSB1");
  EXPECT_EQ(failure.Step, "flock");
  EXPECT_EQ(failure.Error, EWOULDBLOCK);

  // A device that names nothing: the user still learns which port it was.
  device.refusal = {"", "open", EIO};
  EXPECT_FALSE(ComOpen(7, 4800, ParityEven, 8, 1, &failure));
  // Port 7 maps to /dev/ttyUSB1 (7 - 6 = 1), and the link fills that in. Port 5 has no device
  // path, so its COM number serves as the name.
  EXPECT_EQ(failure.Device, "/dev/ttyUSB1");
  EXPECT_EQ(failure.Step, "open");
  EXPECT_FALSE(ComOpen(5, 4800, ParityEven, 8, 1, &failure));
  EXPECT_EQ(failure.Device, "COM5");

  device.opens = true;
  EXPECT_TRUE(ComOpen(7, 4800, ParityEven, 8, 1, &failure));
  EXPECT_EQ(failure.Device, "");
  EXPECT_EQ(failure.Step, "");
  EXPECT_EQ(failure.Error, 0);
}

TEST_F(GuardedDevice, DeadDeviceIsClosedOnceAndNotReadAgain) {
  ASSERT_TRUE(ComOpen(7, 4800, ParityEven, 8, 1));
  // Set after the open, so the port is held and it is the first read that finds the device dead.
  device.dead = true;
  uint8_t byte = 0;
  for (int i = 0; i < 2; ++i) {
    const auto took = MillisecondsOf([&] { EXPECT_FALSE(ComRead(byte)); });
    // Both reads must take their pause of about 100 ms, the second one too, although no port is
    // held by then; otherwise an exchange loop would spin.
    EXPECT_GE(took, 95);
  }
  ComClose();
  // The first read reached the device and made the link close it. The second read and the ComClose
  // add nothing to the log.
  EXPECT_EQ(device.reads, 1);
  EXPECT_EQ(device.Calls(), (std::vector<std::string>{"open 7 4800 1", "close"}));
}

}  // namespace
}  // namespace scale
