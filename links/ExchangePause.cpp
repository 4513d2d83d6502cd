#include "links/ExchangePause.h"

#include <condition_variable>
#include <mutex>

namespace scale {
namespace {

std::mutex pauseMutex;
std::condition_variable pauseWake;
int hurries = 0;  // waiters for a thread's end, under pauseMutex

}  // namespace

void PauseExchange(std::chrono::milliseconds period) {
  std::unique_lock lock(pauseMutex);
  pauseWake.wait_for(lock, period, [] { return hurries > 0; });
}

HurryExchange::HurryExchange() {
  {
    std::lock_guard lock(pauseMutex);
    ++hurries;
  }
  pauseWake.notify_all();
}

HurryExchange::~HurryExchange() {
  std::lock_guard lock(pauseMutex);
  --hurries;
}

}  // namespace scale
