#pragma once
#include <chrono>
#include <thread>

namespace scale::testing {

// Polls the condition every `every` until it holds or the limit has passed;
// whether it held. A costly condition (a screenshot, a connection) asks less
// often.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(3),
             std::chrono::milliseconds every = std::chrono::milliseconds(2)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace scale::testing
