#pragma once

#include <chrono>

namespace scale {

// Runs the display without a window until SIGINT or SIGTERM; the exit status.
// The start-up timer ticks every tickPeriod.
int RunHeadless(std::chrono::milliseconds tickPeriod);

}  // namespace scale
