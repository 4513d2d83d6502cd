/*
 * Keeps the load, zero offset and tare in kilograms; a load change restarts settling, while
 * zeroing and taring leave it running.
 */
#include "tools/scale-sim/ScaleState.h"

#include <cmath>

namespace scale::sim {

void ScaleState::SetLoad(double kilograms, SimTime now) {
  load_ = kilograms;
  stableAt_ = now + Seconds(settleSeconds_);
}

void ScaleState::SetSign(bool negative, SimTime now) {
  const double magnitude = std::fabs(load_);
  const double wanted = negative ? -magnitude : magnitude;
  if (wanted != load_) SetLoad(wanted, now);
}

void ScaleState::SetSettle(double seconds, SimTime now) {
  settleSeconds_ = seconds;
  stableAt_ = now + Seconds(seconds);
}

void ScaleState::Zero() {
  zeroOffset_ = load_;
  tare_ = 0.0;
}

// Gross leaves out the old tare, so repeating the command changes nothing.
void ScaleState::Tare() { tare_ = GrossKg(); }

}  // namespace scale::sim
