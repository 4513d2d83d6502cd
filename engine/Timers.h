#pragma once
#include <cstdint>

namespace scale {

// Interval timers: 64 process-wide slots addressed 1..64; 0 means no timer.
// A timer is asked whether its period has run out; it never calls back.
using TimerNumber = uint8_t;
inline constexpr int TimerSlots = 64;

void TimersReset();
void TimersClear();
TimerNumber TimerNew(int32_t periodMs);
void TimerFree(TimerNumber number);
uint32_t TimerElapsed(TimerNumber number);
bool TimerDue(TimerNumber number);
bool TimerRestart(TimerNumber number);
bool TimerTrigger(TimerNumber number);

}  // namespace scale
