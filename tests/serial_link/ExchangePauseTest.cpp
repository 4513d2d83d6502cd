/*
 * Checks that PauseExchange lasts its full period unless a HurryExchange object exists, whether
 * that object was there before the pause or appears during it.
 */
#include "links/ExchangePause.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace scale {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ExchangePauseTest, PauseLastsItsPeriodUnlessSomebodyWaitsForTheThreadsEnd) {
  auto start = Clock::now();
  PauseExchange(50ms);
  EXPECT_GE(Clock::now() - start, 50ms);

  {
    HurryExchange hurry;
    start = Clock::now();
    PauseExchange(10s);
    EXPECT_LT(Clock::now() - start, 2s) << "no pause while a thread's end is awaited";
  }

  // The HurryExchange lives from about 100 to 200 ms, so the main thread is already pausing when
  // it appears.
  std::thread waiter([] {
    std::this_thread::sleep_for(100ms);
    HurryExchange hurry;
    std::this_thread::sleep_for(100ms);
  });
  start = Clock::now();
  PauseExchange(10s);
  EXPECT_LT(Clock::now() - start, 5s) << "a pause under way ends when the wait begins";
  waiter.join();
}

}  // namespace
}  // namespace scale
