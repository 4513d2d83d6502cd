/*
 * Turns a weight text into keypad keystrokes, each a press and a release with a pause after both.
 * Keystrokes go to one installed back end, held in an atomic pointer that each typing call loads
 * once at its start. TypeWeighing brackets the value and the mode's extra keys between BeginTyping
 * and EndTyping, while SendKey sends a lone key without that bracket.
 */
#include "output/KeyboardEmulation.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "base/Format.h"

namespace scale {
namespace {

std::atomic<KeyboardBackEnd*> installed{nullptr};

using Pause = std::chrono::milliseconds;

void Keystroke(KeyboardBackEnd& backEnd, uint8_t virtualKey, Pause pause) {
  backEnd.SendKeyEvent(virtualKey, true);
  std::this_thread::sleep_for(pause);
  backEnd.SendKeyEvent(virtualKey, false);
  std::this_thread::sleep_for(pause);
}

void TypeValue(KeyboardBackEnd& backEnd, const std::string& value, Pause pause) {
  const std::string separator = DecimalSeparator();
  for (size_t i = 0; i < value.size();) {
    const char c = value[i];
    if (c >= '0' && c <= '9') {
      Keystroke(backEnd, static_cast<uint8_t>(VkNumpad0 + (c - '0')), pause);
      ++i;
    } else if (c == '-') {
      Keystroke(backEnd, VkSubtract, pause);
      ++i;
    } else if (value.compare(i, separator.size(), separator) == 0) {
      Keystroke(backEnd, VkDecimal, pause);
      i += separator.size();
    } else {
      ++i;  // nothing else belongs in a weight text, and has no keypad key
    }
  }
}

}  // namespace

// Cuts the separator out of a formatted 1.1: "1,1" gives ",", and a separator of two bytes gives
// both. The result must not be empty, or TypeValue would match it at every other character and
// never advance.
std::string DecimalSeparator() {
  const std::string oneOne = DisplayFormat("%.01f", 1.1);
  if (oneOne.size() < 3) return ".";
  return oneOne.substr(1, oneOne.size() - 2);
}

void SetKeyboardBackEnd(KeyboardBackEnd* backEnd) { installed.store(backEnd); }

void SendKey(uint8_t virtualKey) {
  if (KeyboardBackEnd* backEnd = installed.load())
    Keystroke(*backEnd, virtualKey, Pause(DefaultKeyPauseMs));
}

void TypeWeighing(const std::string& value, int32_t mode, int32_t keyPauseMs) {
  KeyboardBackEnd* backEnd = installed.load();
  if (!backEnd || mode == 0) return;
  const Pause pause(std::max(keyPauseMs, 0));

  backEnd->BeginTyping();
  // Mode 2 adds no key to the value; mode 4 ends with Tab then Return, mode 5 with Tab then Space.
  if (mode == 1) Keystroke(*backEnd, VkF12, pause);
  TypeValue(*backEnd, value, pause);
  if (mode == 4 || mode == 5) Keystroke(*backEnd, VkTab, pause);
  if (mode == 3 || mode == 4) Keystroke(*backEnd, VkReturn, pause);
  if (mode == 5) Keystroke(*backEnd, VkSpace, pause);
  backEnd->EndTyping();
}

}  // namespace scale
