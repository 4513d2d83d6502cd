#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "base/Format.h"
#include "engine/WeighingRules.h"
#include "engine/MainWindowFields.h"
#include "output/KeyboardEmulation.h"
#include "output/keyboard/UinputKeyboard.h"
#include "support/EngineState.h"
#include "support/WaitFor.h"

namespace scale {
namespace {

// A pipe whose write end a UinputKeyboard takes over.
struct EventPipe {
  EventPipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    readEnd = fds[0];
    writeEnd = fds[1];
    fcntl(readEnd, F_SETFL, O_NONBLOCK);
  }
  ~EventPipe() { close(readEnd); }

  // Every whole record written so far.
  std::vector<input_event> Events() const {
    std::vector<input_event> events;
    input_event event;
    while (read(readEnd, &event, sizeof event) == static_cast<ssize_t>(sizeof event))
      events.push_back(event);
    return events;
  }

  int readEnd;
  int writeEnd;
};

// The key events among the records, as (code, value), after checking that
// each one is followed by its report.
std::vector<std::pair<int, int>> KeysReported(const std::vector<input_event>& events) {
  std::vector<std::pair<int, int>> keys;
  for (size_t i = 0; i < events.size(); i += 2) {
    EXPECT_EQ(events[i].type, EV_KEY) << "record " << i;
    if (i + 1 >= events.size()) {
      ADD_FAILURE() << "key record " << i << " has no report after it";
      break;
    }
    EXPECT_EQ(events[i + 1].type, EV_SYN) << "record " << i + 1;
    EXPECT_EQ(events[i + 1].code, SYN_REPORT) << "record " << i + 1;
    EXPECT_EQ(events[i + 1].value, 0) << "record " << i + 1;
    keys.emplace_back(events[i].code, events[i].value);
  }
  return keys;
}

TEST(UinputKeyboardTest, EachVirtualKeyBecomesItsKernelKeyPressedAndReleasedWithAReport) {
  const std::pair<uint8_t, int> table[] = {
      {96, KEY_KP0},  {97, KEY_KP1},  {98, KEY_KP2},        {99, KEY_KP3},
      {100, KEY_KP4}, {101, KEY_KP5}, {102, KEY_KP6},       {103, KEY_KP7},
      {104, KEY_KP8}, {105, KEY_KP9}, {109, KEY_KPMINUS},   {110, KEY_KPDOT},
      {123, KEY_F12}, {9, KEY_TAB},   {13, KEY_ENTER},      {32, KEY_SPACE},
  };
  EventPipe pipe;
  std::vector<std::pair<int, int>> expected;
  {
    UinputKeyboard keyboard(pipe.writeEnd);
    keyboard.SendKeyEvent('A', true);  // no keypad key: nothing is written
    for (const auto& [virtualKey, kernelKey] : table) {
      keyboard.SendKeyEvent(virtualKey, true);
      keyboard.SendKeyEvent(virtualKey, false);
      expected.emplace_back(kernelKey, 1);
      expected.emplace_back(kernelKey, 0);
    }
  }
  EXPECT_EQ(KeysReported(pipe.Events()), expected);
  char byte;
  EXPECT_EQ(read(pipe.readEnd, &byte, 1), 0)
      << "the keyboard closes its descriptor and adds nothing";
}

// A descriptor that cannot be read brings no LED state: the keys go as they
// are, NumLock untouched, and stderr says why once.
TEST(UinputKeyboardTest, WeighingTypedThroughUinputArrivesAsKeypadKeys) {
  UseDisplayLocale("ru_RU.UTF-8");
  EventPipe pipe;
  UinputKeyboard keyboard(pipe.writeEnd);
  SetKeyboardBackEnd(&keyboard);
  ::testing::internal::CaptureStderr();
  TypeWeighing("-1,234", 4);
  TypeWeighing("-1,234", 4);
  const std::string told = ::testing::internal::GetCapturedStderr();
  SetKeyboardBackEnd(nullptr);
  UseDisplayLocale();

  std::vector<std::pair<int, int>> expected;
  for (int round = 0; round < 2; ++round) {
    for (int key :
         {KEY_KPMINUS, KEY_KP1, KEY_KPDOT, KEY_KP2, KEY_KP3, KEY_KP4, KEY_TAB, KEY_ENTER}) {
      expected.emplace_back(key, 1);
      expected.emplace_back(key, 0);
    }
  }
  EXPECT_EQ(KeysReported(pipe.Events()), expected);
  EXPECT_EQ(told,
            "scale-display: uinput keyboard: its node cannot be read, so NumLock is not known; "
            "keypad digits arrive as digits only while NumLock is on\n");
}

// The far end of a uinput node as the kernel and a desktop make it. The key
// records the keyboard writes arrive here and change the seat's NumLock; a
// mirroring desktop sets the seat's NumLock on the keyboard's LED, and the
// kernel passes that back only when it changes the LED, which starts off.
class FakeDesktop {
 public:
  struct Key {
    int code;
    int value;
    bool numLockOn;  // the seat's NumLock when the key came
    bool operator==(const Key&) const = default;
  };

  FakeDesktop(bool mirrors, bool numLockOn) : mirrors_(mirrors), seatNumLock_(numLockOn) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    keyboardEnd = fds[0];
    desktopEnd_ = fds[1];
    reader_ = std::thread([this] { Serve(); });
  }
  ~FakeDesktop() {
    shutdown(desktopEnd_, SHUT_RDWR);
    reader_.join();
    close(desktopEnd_);
  }

  // The desktop writes its state to the keyboard, as when it takes in a new
  // device or the user presses NumLock on another keyboard.
  void SetSeatNumLock(bool on) {
    std::lock_guard lock(mutex_);
    seatNumLock_ = on;
    if (mirrors_) MirrorLocked();
  }
  bool SeatNumLock() {
    std::lock_guard lock(mutex_);
    return seatNumLock_;
  }
  // Every key record that came, once all written so far are taken in.
  std::vector<Key> TakeKeys() {
    for (;;) {
      {
        // The reader takes records in under the lock, so with nothing left
        // unread every record written is in keys_.
        std::lock_guard lock(mutex_);
        int unread = 0;
        if (ioctl(desktopEnd_, FIONREAD, &unread) == 0 && unread == 0)
          return std::exchange(keys_, {});
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  int keyboardEnd;  // for the UinputKeyboard, which closes it

 private:
  void Serve() {
    for (;;) {
      pollfd waiting{desktopEnd_, POLLIN, 0};
      if (poll(&waiting, 1, -1) < 0) return;
      std::lock_guard lock(mutex_);
      int unread = 0;
      ioctl(desktopEnd_, FIONREAD, &unread);
      std::vector<input_event> events(static_cast<size_t>(unread) / sizeof(input_event));
      if (events.empty()) return;  // closed
      if (read(desktopEnd_, events.data(), events.size() * sizeof(input_event)) <= 0) return;
      for (const input_event& event : events) {
        if (event.type != EV_KEY) continue;
        keys_.push_back({event.code, event.value, seatNumLock_});
        if (event.code == KEY_NUMLOCK && event.value == 1) {
          seatNumLock_ = !seatNumLock_;
          if (mirrors_) MirrorLocked();
        }
      }
    }
  }
  void MirrorLocked() {
    if (seatNumLock_ == deviceLed_) return;
    deviceLed_ = seatNumLock_;
    input_event led{};
    led.type = EV_LED;
    led.code = LED_NUML;
    led.value = deviceLed_ ? 1 : 0;
    EXPECT_EQ(write(desktopEnd_, &led, sizeof led), static_cast<ssize_t>(sizeof led));
  }

  const bool mirrors_;
  std::mutex mutex_;
  bool seatNumLock_;
  bool deviceLed_ = false;
  std::vector<Key> keys_;
  int desktopEnd_;
  std::thread reader_;
};

using Key = FakeDesktop::Key;
using NumLock = UinputKeyboard::NumLock;

// The keys of "1,5" in mode 2, pressed and released under that NumLock.
std::vector<Key> Digits(bool numLockOn) {
  std::vector<Key> keys;
  for (int code : {KEY_KP1, KEY_KPDOT, KEY_KP5}) {
    keys.push_back({code, 1, numLockOn});
    keys.push_back({code, 0, numLockOn});
  }
  return keys;
}

// NumLock pressed and released while the seat's NumLock was as given.
std::vector<Key> NumLockKey(bool numLockBefore) {
  return {{KEY_NUMLOCK, 1, numLockBefore}, {KEY_NUMLOCK, 0, !numLockBefore}};
}

std::vector<Key> Joined(std::initializer_list<std::vector<Key>> parts) {
  std::vector<Key> keys;
  for (const auto& part : parts) keys.insert(keys.end(), part.begin(), part.end());
  return keys;
}

constexpr auto AnswerWait = std::chrono::milliseconds(500);

class UinputNumLockTest : public ::testing::Test {
 protected:
  void SetUp() override { UseDisplayLocale("ru_RU.UTF-8"); }
  void TearDown() override {
    SetKeyboardBackEnd(nullptr);
    UseDisplayLocale();
  }
  // Types "1,5" through the keyboard; what it said on stderr.
  static std::string Type(UinputKeyboard& keyboard) {
    SetKeyboardBackEnd(&keyboard);
    ::testing::internal::CaptureStderr();
    TypeWeighing("1,5", 2);
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(UinputNumLockTest, FirstWeighingLearnsNumLockAndEveryOneLeavesItAsItWas) {
  const std::string nobodyAnswered =
      "scale-display: uinput keyboard: the desktop did not report NumLock to it; keypad digits "
      "arrive as digits only while NumLock is on\n";
  struct Case {
    const char* what;
    bool mirrors;
    bool reportsAtStart;  // the desktop writes its NumLock when it takes in the device
    bool numLockOn;
    std::vector<Key> first;
    std::vector<Key> second;
    std::string told;
  };
  const Case cases[] = {
      // "Off" written to an LED that is off does not reach the keyboard: only
      // the press tells, and its answer "on" shows that the desktop mirrors.
      {"mirrors, off", true, true, false,
       Joined({NumLockKey(false), Digits(true), NumLockKey(true)}),
       Joined({NumLockKey(false), Digits(true), NumLockKey(true)}), ""},
      {"mirrors, on", true, true, true, Digits(true), Digits(true), ""},
      // Silent until the press, whose "off" does not reach the keyboard; the
      // undoing press makes it say "on".
      {"mirrors only changes, on", true, false, true,
       Joined({NumLockKey(true), NumLockKey(false), Digits(true)}), Digits(true),
       nobodyAnswered},
      {"nobody mirrors, off", false, true, false,
       Joined({NumLockKey(false), NumLockKey(true), Digits(false)}), Digits(false),
       nobodyAnswered},
      {"nobody mirrors, on", false, true, true,
       Joined({NumLockKey(true), NumLockKey(false), Digits(true)}), Digits(true),
       nobodyAnswered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDesktop desktop(c.mirrors, c.numLockOn);
    UinputKeyboard keyboard(desktop.keyboardEnd, false, AnswerWait);
    if (c.reportsAtStart) desktop.SetSeatNumLock(c.numLockOn);

    EXPECT_EQ(Type(keyboard), c.told);
    EXPECT_EQ(desktop.TakeKeys(), c.first);
    EXPECT_EQ(desktop.SeatNumLock(), c.numLockOn);
    EXPECT_EQ(Type(keyboard), "") << "said once";
    EXPECT_EQ(desktop.TakeKeys(), c.second);
    EXPECT_EQ(desktop.SeatNumLock(), c.numLockOn);
  }
}

TEST_F(UinputNumLockTest, NumLockChangedBetweenWeighingsIsFollowed) {
  FakeDesktop desktop(true, false);
  UinputKeyboard keyboard(desktop.keyboardEnd, false, AnswerWait);
  const auto switchedOn = Joined({NumLockKey(false), Digits(true), NumLockKey(true)});

  EXPECT_EQ(Type(keyboard), "");
  EXPECT_EQ(desktop.TakeKeys(), switchedOn);
  ASSERT_TRUE(testing::WaitFor([&] { return keyboard.NumLockState() == NumLock::Off; }));

  desktop.SetSeatNumLock(true);  // the user, on the real keyboard
  ASSERT_TRUE(testing::WaitFor([&] { return keyboard.NumLockState() == NumLock::On; }));
  EXPECT_EQ(Type(keyboard), "");
  EXPECT_EQ(desktop.TakeKeys(), Digits(true));

  desktop.SetSeatNumLock(false);
  ASSERT_TRUE(testing::WaitFor([&] { return keyboard.NumLockState() == NumLock::Off; }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Type(keyboard), "");
  EXPECT_EQ(desktop.TakeKeys(), switchedOn);
  EXPECT_LT(std::chrono::steady_clock::now() - start, AnswerWait)
      << "a known state needs no answer";
  EXPECT_FALSE(desktop.SeatNumLock());
}

// A seat's other keyboard (here the test) writes the LED to the created
// device's event node; the kernel hands it to the uinput descriptor.
class UinputDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/dev/uinput", F_OK) != 0) GTEST_SKIP() << "no /dev/uinput on this machine";
    std::string whyNot;
    backEnd = OpenUinputKeyboard("/dev/uinput", whyNot);
    if (!backEnd) GTEST_SKIP() << "no uinput keyboard: " << whyNot;
    keyboard = static_cast<UinputKeyboard*>(backEnd.get());
    node = keyboard->EventDevice();
    if (node.empty()) GTEST_SKIP() << "the uinput keyboard has no event node under /dev/input";
    testing::WaitFor([&] { return access(node.c_str(), F_OK) == 0; });
    seat = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (seat < 0) GTEST_SKIP() << "cannot open " << node << ": " << std::strerror(errno);
    // Held for the test alone: a desktop on this machine neither gets the
    // keys nor sets the LED meanwhile.
    if (ioctl(seat, EVIOCGRAB, 1) != 0)
      GTEST_SKIP() << "cannot grab " << node << ": " << std::strerror(errno);
    SetLed(false);
    SetLed(true);
    if (!testing::WaitFor([&] { return keyboard->NumLockState() == NumLock::On; },
                          std::chrono::seconds(1)))
      GTEST_SKIP() << "the LED written to " << node
                   << " did not come back on the uinput descriptor";
    UseDisplayLocale("ru_RU.UTF-8");
    SetKeyboardBackEnd(keyboard);
  }
  void TearDown() override {
    SetKeyboardBackEnd(nullptr);
    UseDisplayLocale();
    if (seat >= 0) close(seat);
  }

  void SetLed(bool on) {
    input_event events[2]{};
    events[0].type = EV_LED;
    events[0].code = LED_NUML;
    events[0].value = on ? 1 : 0;
    events[1].type = EV_SYN;
    events[1].code = SYN_REPORT;
    ASSERT_EQ(write(seat, events, sizeof events), static_cast<ssize_t>(sizeof events));
  }
  // The keys the device sent since the last call, as (code, value).
  std::vector<std::pair<int, int>> KeysSent() {
    std::vector<std::pair<int, int>> keys;
    input_event event;
    while (read(seat, &event, sizeof event) == static_cast<ssize_t>(sizeof event))
      if (event.type == EV_KEY) keys.emplace_back(event.code, event.value);
    return keys;
  }

  std::unique_ptr<KeyboardBackEnd> backEnd;
  UinputKeyboard* keyboard = nullptr;
  std::string node;
  int seat = -1;
};

TEST_F(UinputDeviceTest, NumLockReportedOffIsSwitchedOnForTheWeighingOnlyAndOnIsLeftAlone) {
  std::vector<std::pair<int, int>> digits;
  for (int code : {KEY_KP1, KEY_KPDOT, KEY_KP5}) {
    digits.emplace_back(code, 1);
    digits.emplace_back(code, 0);
  }
  std::vector<std::pair<int, int>> switched{{KEY_NUMLOCK, 1}, {KEY_NUMLOCK, 0}};
  switched.insert(switched.end(), digits.begin(), digits.end());
  switched.insert(switched.end(), {{KEY_NUMLOCK, 1}, {KEY_NUMLOCK, 0}});

  KeysSent();
  TypeWeighing("1,5", 2);
  EXPECT_EQ(KeysSent(), digits) << "NumLock on: the keys alone";

  SetLed(false);
  ASSERT_TRUE(testing::WaitFor([&] { return keyboard->NumLockState() == NumLock::Off; }));
  TypeWeighing("1,5", 2);
  EXPECT_EQ(KeysSent(), switched);
}

TEST(UinputKeyboardTest, NoKeyboardWhereTheNodeIsMissingOrNotAUinputDevice) {
  const testing::TempDir dir;
  const std::string plainFile = dir.File("plain-file");
  std::fclose(std::fopen(plainFile.c_str(), "wb"));
  const std::string missing = dir.File("missing");

  std::string whyNot;
  EXPECT_EQ(OpenUinputKeyboard(plainFile, whyNot), nullptr);
  EXPECT_EQ(whyNot, "cannot create a keyboard on " + plainFile +
                        ": Inappropriate ioctl for device");
  EXPECT_EQ(OpenUinputKeyboard(missing, whyNot), nullptr);
  EXPECT_EQ(whyNot, "cannot open " + missing + ": No such file or directory");

  EXPECT_EQ(std::filesystem::file_size(plainFile), 0u) << "nothing is written where no device was made";
}

}  // namespace
}  // namespace scale
