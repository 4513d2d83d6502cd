/*
 * Answers with steady-clock milliseconds, or with a stored value from DriveClock until
 * ReleaseClock.
 */
#include "base/Clock.h"

#include <atomic>
#include <chrono>

namespace scale {
namespace {

const auto processStart = std::chrono::steady_clock::now();
std::atomic<bool> driven{false};
std::atomic<uint32_t> drivenNow{0};

}  // namespace

uint32_t ExchangeClock() {
  if (driven.load()) return drivenNow.load();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - processStart);
  return static_cast<uint32_t>(ms.count());
}

void DriveClock(uint32_t nowMs) {
  // The value is stored before the flag, so a reader that sees the flag set does not get an older
  // value.
  drivenNow.store(nowMs);
  driven.store(true);
}

void AdvanceClock(uint32_t deltaMs) { drivenNow.fetch_add(deltaMs); }

void ReleaseClock() { driven.store(false); }

}  // namespace scale
