#include "output/integration/PageReaders.h"

#include <sys/resource.h>
#include <unistd.h>

namespace scale {

namespace {

// Nice 10: a reader gets a core when the server's thread does not want it.
constexpr int ReaderNiceness = 10;

}  // namespace

PageReaders::PageReaders(int threads) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

PageReaders::~PageReaders() { Stop(); }

void PageReaders::Submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      jobs_.push_back(std::move(job));
      queued_.notify_one();
      return;
    }
  }
  job(true);
}

void PageReaders::Stop() {
  std::deque<Job> left;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    left.swap(jobs_);
    queued_.notify_all();
  }
  for (std::thread& thread : threads_) thread.join();
  for (Job& job : left) job(true);
}

void PageReaders::Run() {
  // Linux gives each thread a niceness of its own.
  [[maybe_unused]] const int lowered = setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), ReaderNiceness);
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job(false);
  }
}

}  // namespace scale
