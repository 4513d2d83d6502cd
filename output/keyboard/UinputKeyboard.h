#pragma once
#include <memory>
#include <string>

#include "output/KeyboardBackEnd.h"

namespace scale {

// Key events written as input_event records (EV_KEY, then EV_SYN) to a
// uinput virtual keyboard. The keypad keys give digits only while NumLock is
// on, and a uinput device has no general way to read that state.
class UinputKeyboard final : public KeyboardBackEnd {
 public:
  // Takes fd and closes it at the end. With createdDevice, fd is a uinput
  // node whose device was created on it, and is destroyed with it; without,
  // the records simply go to fd (a file or a pipe).
  explicit UinputKeyboard(int fd, bool createdDevice = false);
  ~UinputKeyboard() override;
  UinputKeyboard(const UinputKeyboard&) = delete;
  UinputKeyboard& operator=(const UinputKeyboard&) = delete;

  void SendKeyEvent(uint8_t virtualKey, bool press) override;

 private:
  int fd_;
  bool createdDevice_;
};

// Opens the uinput node at path and creates a virtual keyboard with every key
// the emulation types. nullptr, with the reason in whyNot, when either fails.
std::unique_ptr<KeyboardBackEnd> OpenUinputKeyboard(const std::string& path, std::string& whyNot);

}  // namespace scale
