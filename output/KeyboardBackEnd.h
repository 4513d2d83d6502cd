#pragma once
#include <cstdint>

namespace scale {

// Virtual-key codes of the keys the emulation types; each back end turns them
// into key events of its own.
inline constexpr uint8_t VkTab = 9;
inline constexpr uint8_t VkReturn = 13;
inline constexpr uint8_t VkSpace = 32;
inline constexpr uint8_t VkNumpad0 = 96;  // VkNumpad0 + d: keypad digit d
inline constexpr uint8_t VkSubtract = 109;
inline constexpr uint8_t VkDecimal = 110;
inline constexpr uint8_t VkF12 = 123;

// Injects key events into the program that has the keyboard focus.
class KeyboardBackEnd {
 public:
  virtual ~KeyboardBackEnd() = default;
  // Around the keys of one weighing: a back end that needs the keyboard in a
  // state of its own (NumLock on, so that keypad keys give digits) sets it
  // here and gives the user's state back afterwards.
  virtual void BeginTyping() {}
  virtual void EndTyping() {}
  // One press or release; a key the back end has no key for is dropped.
  virtual void SendKeyEvent(uint8_t virtualKey, bool press) = 0;
};

}  // namespace scale
