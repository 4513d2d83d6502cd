#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace scale {

// Threads of their own for the answers that read the log file (a page of
// /weighings reads through the file): they run beside the server's thread,
// below its priority, so that the weight is answered at once however many
// read the log. Each job is run once: with `cancelled` false on a reader,
// or, once the readers stop, with true on the thread that stops them.
class PageReaders {
 public:
  using Job = std::function<void(bool cancelled)>;

  explicit PageReaders(int threads);
  ~PageReaders();
  PageReaders(const PageReaders&) = delete;
  PageReaders& operator=(const PageReaders&) = delete;

  void Submit(Job job);
  // Waits for the jobs under way and cancels those that wait.
  void Stop();

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace scale
