#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "output/KeyboardBackEnd.h"

namespace scale {

// Key events written as input_event records (EV_KEY, then EV_SYN) to a
// uinput virtual keyboard. The keypad keys give digits only while NumLock is
// on, so the keyboard has a NumLock LED: the desktop (X server, compositor
// or kernel console) mirrors the seat's LEDs to every keyboard, and what it
// sets comes back as EV_LED events on the uinput descriptor. When NumLock is
// off, the keyboard presses NumLock before a weighing and again after it.
//
// The kernel passes an LED event on only when it changes the device's LED,
// which starts off: a desktop whose NumLock is off says nothing. So while
// nothing has come, the first weighing presses NumLock and waits for the
// answer "on". Without an answer nobody mirrors: NumLock is pressed again to
// undo, the keys go as they are, and stderr says so once.
class UinputKeyboard final : public KeyboardBackEnd {
 public:
  enum class NumLock { Unknown, On, Off };
  static constexpr auto DefaultAnswerWait = std::chrono::milliseconds(250);

  // Takes fd and closes it at the end. With createdDevice, fd is a uinput
  // node whose device was created on it, and is destroyed with it; without,
  // the records simply go to fd (a file, a pipe, a socket). LED events are
  // read from fd when it is open for reading. answerWait bounds the wait for
  // the desktop's answer to the first NumLock press.
  explicit UinputKeyboard(int fd, bool createdDevice = false,
                          std::chrono::milliseconds answerWait = DefaultAnswerWait);
  ~UinputKeyboard() override;
  UinputKeyboard(const UinputKeyboard&) = delete;
  UinputKeyboard& operator=(const UinputKeyboard&) = delete;

  void BeginTyping() override;
  void EndTyping() override;
  void SendKeyEvent(uint8_t virtualKey, bool press) override;

  // NumLock as the desktop last reported it, after taking the LED events
  // waiting now.
  NumLock NumLockState();
  // The event device of the created keyboard, /dev/input/eventN; "" when
  // there is none or it is not found.
  std::string EventDevice() const;

 private:
  // Takes the LED events that came, waiting up to `wait` for the first one;
  // true when one for NumLock was among them.
  bool TakeLedEvents(std::chrono::milliseconds wait);
  void PressNumLock();
  void Write(const void* records, size_t size);
  void TellOnce(const char* what);

  int fd_;
  bool createdDevice_;
  bool readable_;
  std::chrono::milliseconds answerWait_;
  NumLock numLock_ = NumLock::Unknown;
  bool asked_ = false;       // NumLock was pressed once to hear whether anyone mirrors it
  bool switchedOn_ = false;  // for the weighing being typed
  bool told_ = false;
};

// Opens the uinput node at path and creates a virtual keyboard with every key
// the emulation types, NumLock and its LED. nullptr, with the reason in
// whyNot, when either fails. A node that may be written but not read gives a
// keyboard that cannot learn NumLock.
std::unique_ptr<KeyboardBackEnd> OpenUinputKeyboard(const std::string& path, std::string& whyNot);

}  // namespace scale
