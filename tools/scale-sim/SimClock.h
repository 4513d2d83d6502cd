#pragma once
#include <chrono>

namespace scale::sim {

// The simulator runs on real time; every step of its state takes "now" so
// that the logic can be exercised with made-up instants.
using SimClock = std::chrono::steady_clock;
using SimTime = SimClock::time_point;

inline SimClock::duration Seconds(double seconds) {
  return std::chrono::duration_cast<SimClock::duration>(
      std::chrono::duration<double>(seconds));
}

}  // namespace scale::sim
