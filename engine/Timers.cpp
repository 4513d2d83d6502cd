/*
 * Keeps interval timers in one shared table, where a slot's number is both its address and its
 * in-use mark. Each public operation takes the table's lock once, and the helpers rely on it being
 * held. A timer stays due until it is restarted, freed or reset.
 */
#include "engine/Timers.h"

#include "base/Clock.h"
#include "engine/EngineState.h"

namespace scale {
namespace {

IntervalTimers& Table() { return Engine().TimerTable; }

// The slot of a timer in use, or nullptr. Caller holds the table's lock.
TimerSlot* SlotInUse(TimerNumber number) {
  if (number == 0 || number > TimerSlots) return nullptr;
  TimerSlot& slot = Table().Slots[number - 1];
  return slot.Number == 0 ? nullptr : &slot;
}

// Unsigned subtraction survives the clock's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
uint32_t ElapsedLocked(const TimerSlot& slot) { return ExchangeClock() - slot.Start; }

}  // namespace

void TimersReset() {
  std::lock_guard lock(Table().Mutex);
  // Numbers handed out earlier stop working here, and TimerNew may give them to new owners.
  Table().Slots.fill(TimerSlot{});
}

void TimersClear() { TimersReset(); }

TimerNumber TimerNew(int32_t periodMs) {
  std::lock_guard lock(Table().Mutex);
  for (int i = 0; i < TimerSlots; ++i) {
    TimerSlot& slot = Table().Slots[i];
    if (slot.Number != 0) continue;
    slot.Number = static_cast<uint8_t>(i + 1);
    slot.Start = ExchangeClock();
    // A negative period turns into a very long one.
    slot.Period = static_cast<uint32_t>(periodMs);
    return slot.Number;
  }
  // With every slot taken the caller gets 0, which the other operations accept as no timer.
  return 0;
}

void TimerFree(TimerNumber number) {
  std::lock_guard lock(Table().Mutex);
  if (TimerSlot* slot = SlotInUse(number)) slot->Number = 0;
}

uint32_t TimerElapsed(TimerNumber number) {
  std::lock_guard lock(Table().Mutex);
  const TimerSlot* slot = SlotInUse(number);
  return slot ? ElapsedLocked(*slot) : 0;
}

bool TimerDue(TimerNumber number) {
  std::lock_guard lock(Table().Mutex);
  const TimerSlot* slot = SlotInUse(number);
  if (!slot || slot->Period == 0) return false;
  // Tested before the elapsed time, which a Start of 0 would make the clock's own value.
  if (slot->Start == 0) return true;
  return ElapsedLocked(*slot) >= slot->Period;
}

bool TimerRestart(TimerNumber number) {
  std::lock_guard lock(Table().Mutex);
  TimerSlot* slot = SlotInUse(number);
  if (!slot) return false;
  slot->Start = ExchangeClock();
  return true;
}

bool TimerTrigger(TimerNumber number) {
  std::lock_guard lock(Table().Mutex);
  TimerSlot* slot = SlotInUse(number);
  if (!slot || slot->Period == 0) return false;
  slot->Start = 0;
  return true;
}

}  // namespace scale
