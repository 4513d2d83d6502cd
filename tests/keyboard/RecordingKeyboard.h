#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "output/KeyboardEmulation.h"

namespace scale::testing {

// A back end that writes down what it is asked for, one line per call:
// "begin", "press 109", "release 109", "end", with the time of each.
class RecordingKeyboard : public KeyboardBackEnd {
 public:
  using Clock = std::chrono::steady_clock;

  void BeginTyping() override { Record("begin"); }
  void EndTyping() override { Record("end"); }
  void SendKeyEvent(uint8_t virtualKey, bool press) override {
    if (press && onPress) onPress();
    Record((press ? "press " : "release ") + std::to_string(virtualKey));
  }

  std::vector<std::string> calls;
  std::vector<Clock::time_point> times;
  std::function<void()> onPress;  // runs before each press is recorded

 private:
  void Record(std::string call) {
    calls.push_back(std::move(call));
    times.push_back(Clock::now());
  }
};

}  // namespace scale::testing
