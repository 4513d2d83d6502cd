/*
 * Checks the timer table against a clock that moves only when a test moves it, so a period can be
 * tested to the exact tick. A timer is known by its slot number, and that number means nothing
 * once the slot is freed or the table is cleared. SetUp drives the clock before resetting the
 * table, and TearDown gives the clock back.
 */
#include <gtest/gtest.h>

#include "base/Clock.h"
#include "engine/Timers.h"

namespace scale {
namespace {

class TimersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DriveClock(1000);
    TimersReset();
  }
  void TearDown() override { ReleaseClock(); }
};

// Numbers run from 1 to 64, and 0 means that no slot was free. A freed number is handed out again.
TEST_F(TimersTest, NumbersAreHandedOutFromTheLowestFreeSlotUntilTheTableIsFull) {
  EXPECT_EQ(TimerNew(250), 1);
  EXPECT_EQ(TimerNew(20000), 2);
  EXPECT_EQ(TimerNew(500), 3);
  EXPECT_EQ(TimerNew(30000), 4);
  for (int i = 5; i <= 64; ++i) EXPECT_EQ(TimerNew(10), i);
  EXPECT_EQ(TimerNew(10), 0);
  TimerFree(2);
  EXPECT_EQ(TimerNew(10), 2);
}

TEST_F(TimersTest, TimerIsDueExactlyWhenItsPeriodHasPassed) {
  const TimerNumber timer = TimerNew(250);
  AdvanceClock(249);
  EXPECT_FALSE(TimerDue(timer));
  AdvanceClock(1);
  EXPECT_TRUE(TimerDue(timer));
  EXPECT_TRUE(TimerDue(timer)) << "asking has no side effect";
  EXPECT_TRUE(TimerRestart(timer));
  EXPECT_FALSE(TimerDue(timer));
}

// Triggering makes the timer due with none of its 30000 ticks passed; restarting it demands the
// full period again.
TEST_F(TimersTest, TriggeredTimerStaysDueUntilRestarted) {
  const TimerNumber timer = TimerNew(30000);
  EXPECT_TRUE(TimerTrigger(timer));
  EXPECT_TRUE(TimerDue(timer));
  AdvanceClock(5);
  EXPECT_TRUE(TimerDue(timer));
  TimerRestart(timer);
  EXPECT_FALSE(TimerDue(timer));
}

TEST_F(TimersTest, TimerWithPeriodZeroIsNeverDueAndCannotBeTriggered) {
  const TimerNumber timer = TimerNew(0);
  EXPECT_FALSE(TimerTrigger(timer));
  AdvanceClock(100000);
  EXPECT_FALSE(TimerDue(timer));
}

TEST_F(TimersTest, FreedMissingAndOutOfRangeNumbersAreNoTimer) {
  const TimerNumber timer = TimerNew(10);
  // Triggered before it is freed, so a due state left behind in the slot would show in the loop.
  TimerTrigger(timer);
  TimerFree(timer);
  for (TimerNumber number : {timer, TimerNumber{0}, TimerNumber{65}, TimerNumber{200}}) {
    EXPECT_FALSE(TimerDue(number)) << int(number);
    EXPECT_FALSE(TimerRestart(number)) << int(number);
    EXPECT_FALSE(TimerTrigger(number)) << int(number);
    EXPECT_EQ(TimerElapsed(number), 0u) << int(number);
  }
  // Freeing number 0 must leave the table as it was: the next timer still gets 1.
  TimerFree(0);
  EXPECT_EQ(TimerNew(10), 1);
}

TEST_F(TimersTest, ElapsedTimeAcrossTheClockWrapIsTheSmallDifference) {
  DriveClock(0xFFFFFF00u);
  const TimerNumber timer = TimerNew(0x300);
  // The difference is taken modulo 2^32: 0x100 - 0xFFFFFF00 is 0x200, still short of the period
  // 0x300. Another 0x100 makes it due.
  DriveClock(0x00000100u);
  EXPECT_EQ(TimerElapsed(timer), 0x200u);
  EXPECT_FALSE(TimerDue(timer));
  AdvanceClock(0x100);
  EXPECT_TRUE(TimerDue(timer));
}

TEST_F(TimersTest, ClearingFreesEverySlotSoOldNumbersAreNoLongerDue) {
  const TimerNumber timer = TimerNew(10);
  TimerTrigger(timer);
  TimersClear();
  EXPECT_FALSE(TimerDue(timer));
  EXPECT_EQ(TimerNew(10), 1);
}

}  // namespace
}  // namespace scale
