#include "output/keyboard/UinputKeyboard.h"

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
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

bool CreateDevice(int fd) {
  if (ioctl(fd, UI_SET_EVBIT, EV_KEY) < 0) return false;
  for (const auto& entry : KeyCodes)
    if (ioctl(fd, UI_SET_KEYBIT, entry.second) < 0) return false;
  uinput_setup setup{};
  setup.id.bustype = BUS_VIRTUAL;
  std::strncpy(setup.name, "scale-display keyboard", UINPUT_MAX_NAME_SIZE - 1);
  if (ioctl(fd, UI_DEV_SETUP, &setup) < 0) return false;
  return ioctl(fd, UI_DEV_CREATE) == 0;
}

}  // namespace

UinputKeyboard::UinputKeyboard(int fd, bool createdDevice)
    : fd_(fd), createdDevice_(createdDevice) {}

UinputKeyboard::~UinputKeyboard() {
  if (createdDevice_) ioctl(fd_, UI_DEV_DESTROY);
  close(fd_);
}

void UinputKeyboard::SendKeyEvent(uint8_t virtualKey, bool press) {
  const uint16_t code = KernelKeyCode(virtualKey);
  if (code == KEY_RESERVED) return;
  // The key and its report in one write, so that no reader sees one alone.
  const std::array<input_event, 2> events{Event(EV_KEY, code, press ? 1 : 0),
                                          Event(EV_SYN, SYN_REPORT, 0)};
  const char* bytes = reinterpret_cast<const char*>(events.data());
  size_t left = sizeof events;
  while (left > 0) {
    const ssize_t written = write(fd_, bytes, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a refused key is lost, as with any injection
    bytes += written;
    left -= static_cast<size_t>(written);
  }
}

std::unique_ptr<KeyboardBackEnd> OpenUinputKeyboard(const std::string& path, std::string& whyNot) {
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    whyNot = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (!CreateDevice(fd)) {
    whyNot = "cannot create a keyboard on " + path + ": " + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  return std::make_unique<UinputKeyboard>(fd, true);
}

}  // namespace scale
