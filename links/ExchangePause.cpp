#include "links/ExchangePause.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace scale {
namespace {

std::mutex pauseMutex;
std::condition_variable pauseWake;
int hurries = 0;  // waiters for a thread's end, under pauseMutex

}  // namespace

// Holds a count while hurries > 0, changed under pauseMutex; never closed,
// as a wait may poll it at exit.
int HurryDescriptor() {
  static const int event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return event;
}

void PauseExchange(std::chrono::milliseconds period) {
  std::unique_lock lock(pauseMutex);
  pauseWake.wait_for(lock, period, [] { return hurries > 0; });
}

HurryExchange::HurryExchange() {
  {
    std::lock_guard lock(pauseMutex);
    if (++hurries == 1 && HurryDescriptor() >= 0) {
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = write(HurryDescriptor(), &one, sizeof one);
    }
  }
  pauseWake.notify_all();
}

HurryExchange::~HurryExchange() {
  std::lock_guard lock(pauseMutex);
  if (--hurries == 0 && HurryDescriptor() >= 0) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t drained = read(HurryDescriptor(), &count, sizeof count);
  }
}

}  // namespace scale
