#pragma once
#include <array>
#include <cstdint>
#include <mutex>

namespace scale {

// Interval timers: 64 process-wide slots addressed 1..64; 0 means no timer.
// A timer is asked whether its period has run out; it never calls back.
using TimerNumber = uint8_t;
inline constexpr int TimerSlots = 64;

struct TimerSlot {
  uint8_t Number = 0;   // 0 = free, else the slot's own number
  uint32_t Start = 0;   // 0 = triggered, due at once
  uint32_t Period = 0;  // 0 = never due
};

// The slots, each operation under the lock for its own duration only.
struct IntervalTimers {
  std::mutex Mutex;
  std::array<TimerSlot, TimerSlots> Slots{};
};

void TimersReset();
void TimersClear();
TimerNumber TimerNew(int32_t periodMs);
void TimerFree(TimerNumber number);
uint32_t TimerElapsed(TimerNumber number);
bool TimerDue(TimerNumber number);
bool TimerRestart(TimerNumber number);
bool TimerTrigger(TimerNumber number);

}  // namespace scale
