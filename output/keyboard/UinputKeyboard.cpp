/*
 * Turns virtual-key codes into kernel input records and writes them to a file descriptor, keeping
 * NumLock on around a run of keys where it can. OpenUinputKeyboard opens the node and registers
 * the keys before handing the descriptor to the object, which closes it. For each weighing
 * BeginTyping comes first, then the key events, then EndTyping, which undoes only a NumLock press
 * that BeginTyping made and kept. Both work from a remembered NumLock state, which LED events read
 * from the same descriptor correct.
 */
#include "output/keyboard/UinputKeyboard.h"

#include <fcntl.h>
#include <linux/uinput.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

namespace scale {
namespace {

// Virtual-key code to the kernel's key code.
constexpr std::array<std::pair<uint8_t, uint16_t>, 16> KeyCodes{{
    {VkNumpad0 + 0, KEY_KP0},
    {VkNumpad0 + 1, KEY_KP1},
    {VkNumpad0 + 2, KEY_KP2},
    {VkNumpad0 + 3, KEY_KP3},
    {VkNumpad0 + 4, KEY_KP4},
    {VkNumpad0 + 5, KEY_KP5},
    {VkNumpad0 + 6, KEY_KP6},
    {VkNumpad0 + 7, KEY_KP7},
    {VkNumpad0 + 8, KEY_KP8},
    {VkNumpad0 + 9, KEY_KP9},
    {VkSubtract, KEY_KPMINUS},
    {VkDecimal, KEY_KPDOT},
    {VkF12, KEY_F12},
    {VkTab, KEY_TAB},
    {VkReturn, KEY_ENTER},
    {VkSpace, KEY_SPACE},
}};

// KEY_RESERVED doubles as "no such key", so SendKeyEvent drops a code that is not in the table.
// For example, VkNumpad0 + 7 gives KEY_KP7.
uint16_t KernelKeyCode(uint8_t virtualKey) {
  for (const auto& [vk, code] : KeyCodes)
    if (vk == virtualKey) return code;
  return KEY_RESERVED;
}

input_event Event(uint16_t type, uint16_t code, int32_t value) {
  input_event event{};
  event.type = type;
  event.code = code;
  event.value = value;
  return event;
}

// The event types, keys and LED must be declared before UI_DEV_CREATE, as the kernel fixes the
// device's abilities then. On false, errno still holds the failed call's reason, which the caller
// reports.
bool CreateDevice(int fd) {
  if (ioctl(fd, UI_SET_EVBIT, EV_KEY) < 0) return false;
  for (const auto& entry : KeyCodes)
    if (ioctl(fd, UI_SET_KEYBIT, entry.second) < 0) return false;
  // The LED makes the desktop tell this keyboard the NumLock state; the key
  // changes it.
  if (ioctl(fd, UI_SET_KEYBIT, KEY_NUMLOCK) < 0 || ioctl(fd, UI_SET_EVBIT, EV_LED) < 0 ||
      ioctl(fd, UI_SET_LEDBIT, LED_NUML) < 0)
    return false;
  uinput_setup setup{};
  setup.id.bustype = BUS_VIRTUAL;
  // The struct was zeroed and one byte is held back, so the name stays terminated.
  std::strncpy(setup.name, "scale-display keyboard", UINPUT_MAX_NAME_SIZE - 1);
  if (ioctl(fd, UI_DEV_SETUP, &setup) < 0) return false;
  return ioctl(fd, UI_DEV_CREATE) == 0;
}

}  // namespace

UinputKeyboard::UinputKeyboard(int fd, bool createdDevice, std::chrono::milliseconds answerWait)
    : fd_(fd),
      createdDevice_(createdDevice),
      readable_((fcntl(fd, F_GETFL) & O_ACCMODE) != O_WRONLY),
      answerWait_(answerWait) {}

// The device is destroyed first, since the ioctl needs the open descriptor.
UinputKeyboard::~UinputKeyboard() {
  if (createdDevice_) ioctl(fd_, UI_DEV_DESTROY);
  close(fd_);
}

// A short write continues from the first unsent byte; an interrupted one is repeated.
void UinputKeyboard::Write(const void* records, size_t size) {
  const char* bytes = static_cast<const char*>(records);
  size_t left = size;
  while (left > 0) {
    const ssize_t written = write(fd_, bytes, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a refused key is lost, as with any injection
    bytes += written;
    left -= static_cast<size_t>(written);
  }
}

void UinputKeyboard::SendKeyEvent(uint8_t virtualKey, bool press) {
  const uint16_t code = KernelKeyCode(virtualKey);
  if (code == KEY_RESERVED) return;
  // The key and its report in one write, so that no reader sees one alone.
  const std::array<input_event, 2> events{Event(EV_KEY, code, press ? 1 : 0),
                                          Event(EV_SYN, SYN_REPORT, 0)};
  Write(events.data(), sizeof events);
}

// A full press and release toggles the lock, so a second call undoes the first. The callers keep
// numLock_ in step themselves.
void UinputKeyboard::PressNumLock() {
  const std::array<input_event, 4> events{
      Event(EV_KEY, KEY_NUMLOCK, 1), Event(EV_SYN, SYN_REPORT, 0),
      Event(EV_KEY, KEY_NUMLOCK, 0), Event(EV_SYN, SYN_REPORT, 0)};
  Write(events.data(), sizeof events);
}

bool UinputKeyboard::TakeLedEvents(std::chrono::milliseconds wait) {
  if (!readable_) return false;
  const auto end = std::chrono::steady_clock::now() + wait;
  bool heard = false;
  for (;;) {
    // Once one has come, only what is already there.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // Clamped at 0 because a negative timeout would make poll wait without end once the deadline
    // has passed.
    const int timeout = heard ? 0 : static_cast<int>(std::max<int64_t>(left.count(), 0));
    pollfd waiting{fd_, POLLIN, 0};
    if (poll(&waiting, 1, timeout) <= 0 || !(waiting.revents & POLLIN)) return heard;
    std::array<input_event, 16> events;
    const ssize_t got = read(fd_, events.data(), sizeof events);
    if (got <= 0) return heard;
    for (size_t i = 0; i < static_cast<size_t>(got) / sizeof(input_event); ++i) {
      if (events[i].type != EV_LED || events[i].code != LED_NUML) continue;
      // The last event wins: off followed by on in one batch leaves On.
      numLock_ = events[i].value != 0 ? NumLock::On : NumLock::Off;
      heard = true;
    }
  }
}

UinputKeyboard::NumLock UinputKeyboard::NumLockState() {
  TakeLedEvents(std::chrono::milliseconds(0));
  return numLock_;
}

void UinputKeyboard::BeginTyping() {
  switchedOn_ = false;
  if (!readable_) {
    TellOnce("its node cannot be read, so NumLock is not known");
    return;
  }
  // Reports that came since the last weighing, such as the user's own NumLock presses, must be
  // taken before the state is judged.
  TakeLedEvents(std::chrono::milliseconds(0));
  if (numLock_ == NumLock::On) return;
  if (numLock_ == NumLock::Off) {
    PressNumLock();
    numLock_ = NumLock::On;  // what the desktop is about to answer
    switchedOn_ = true;
    return;
  }
  // Nothing heard yet: NumLock is off, or nobody mirrors the LEDs.
  if (asked_) return;
  // Set before the wait, so answerWait_ is spent at most once per object; later weighings with the
  // state still unknown type straight away.
  asked_ = true;
  PressNumLock();
  const bool heard = TakeLedEvents(answerWait_);
  if (heard && numLock_ == NumLock::On) {
    switchedOn_ = true;
    return;
  }
  // Undone: nobody answered, or it had been on after all.
  PressNumLock();
  // The report heard was "off", caused by the first press; the second press has turned NumLock on
  // again, so On is stored over it.
  if (heard)
    numLock_ = NumLock::On;
  else
    TellOnce("the desktop did not report NumLock to it");
}

// Clearing switchedOn_ makes a repeated call harmless. Storing Off lets the next weighing press
// NumLock without waiting for the desktop's report.
void UinputKeyboard::EndTyping() {
  if (!switchedOn_) return;
  switchedOn_ = false;
  PressNumLock();
  numLock_ = NumLock::Off;
}

void UinputKeyboard::TellOnce(const char* what) {
  if (told_) return;
  told_ = true;
  std::fprintf(stderr,
               "scale-display: uinput keyboard: %s; keypad digits arrive as digits only while "
               "NumLock is on\n",
               what);
}

// The kernel names the device's sysfs folder, say input7; an entry event5 in it gives
// /dev/input/event5. With the error code passed, a folder that cannot be opened yields an empty
// loop and "".
std::string UinputKeyboard::EventDevice() const {
  if (!createdDevice_) return "";
  char name[64] = "";
  if (ioctl(fd_, UI_GET_SYSNAME(sizeof name), name) < 0) return "";
  std::error_code error;
  const std::string device = "/sys/devices/virtual/input/" + std::string(name);
  for (const auto& entry : std::filesystem::directory_iterator(device, error)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind("event", 0) == 0) return "/dev/input/" + file;
  }
  return "";
}

std::unique_ptr<KeyboardBackEnd> OpenUinputKeyboard(const std::string& path, std::string& whyNot) {
  // Read access brings the LED state; write access alone still types.
  int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  // Only a permission error is worth a second try with less access; a missing node fails at once.
  if (fd < 0 && (errno == EACCES || errno == EPERM))
    fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    whyNot = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (!CreateDevice(fd)) {
    // The reason is taken before close, which may change errno.
    whyNot = "cannot create a keyboard on " + path + ": " + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  return std::make_unique<UinputKeyboard>(fd, true);
}

}  // namespace scale
