#include "base/Trace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace scale {
namespace {

using SystemClock = std::chrono::system_clock;
using SteadyClock = std::chrono::steady_clock;

// Beyond this many events waiting for a stalled disk, new ones are counted
// instead of kept: the trace must not take the memory the exchange needs.
constexpr size_t MaxQueuedEvents = 100000;

struct Event {
  SystemClock::time_point When;
  SteadyClock::time_point Steady;  // for the gaps between bytes
  bool Note = false;
  TraceChannel Channel = TraceChannel::Serial;
  TraceDirection Direction = TraceDirection::Sent;
  std::string Text;  // the bytes, or the note
  uint32_t PeerAddress = 0;
  uint16_t PeerPort = 0;
};

std::tm LocalTime(SystemClock::time_point when) {
  const std::time_t seconds = SystemClock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

std::string LocalDay(SystemClock::time_point when) {
  const std::tm local = LocalTime(when);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

std::string Hex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 3);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (!text.empty()) text += ' ';
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

std::string Peer(uint32_t address, uint16_t port) {
  in_addr network{};
  network.s_addr = htonl(address);
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &network, text, sizeof text);
  return std::string(text) + ":" + std::to_string(port);
}

const char* ChannelName(TraceChannel channel) {
  switch (channel) {
    case TraceChannel::Serial: return "COM";
    case TraceChannel::Udp: return "UDP";
    case TraceChannel::Tcp: return "TCP";
  }
  return "?";
}

// The trace file as the writer thread keeps it, with the serial burst being
// gathered. Only that thread touches it.
class TraceFile {
 public:
  TraceFile(int fd, std::string path, uint64_t limit, bool regular, uint64_t size)
      : fd_(fd), path_(std::move(path)), limit_(limit), regular_(regular), size_(size) {}
  TraceFile(TraceFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)),
        path_(std::move(other.path_)),
        limit_(other.limit_),
        regular_(other.regular_),
        size_(other.size_) {}
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;
  ~TraceFile() {
    if (fd_ >= 0) close(fd_);
  }

  void Take(const Event& event) {
    if (!event.Note && event.Channel == TraceChannel::Serial &&
        event.Direction == TraceDirection::Received) {
      Gather(event);
      return;
    }
    EndBurst();
    if (event.Note) {
      Emit(event.When, "** " + event.Text);
      return;
    }
    std::string body = std::string(ChannelName(event.Channel)) +
                       (event.Direction == TraceDirection::Sent ? " > " : " < ") + Hex(event.Text);
    if (event.PeerAddress != 0)
      body += (event.Direction == TraceDirection::Sent ? " (to " : " (from ") +
              Peer(event.PeerAddress, event.PeerPort) + ")";
    Emit(event.When, body);
  }

  bool BurstOpen() const { return !burst_.empty(); }
  // When the burst ends unless another byte comes.
  SteadyClock::time_point BurstDue() const { return burstLast_ + TraceBurstGap; }

  void EndBurst() {
    if (burst_.empty()) return;
    Emit(burstStart_, "COM < " + Hex(burst_));
    burst_.clear();
  }

 private:
  void Gather(const Event& event) {
    for (const char byte : event.Text) {
      if (!burst_.empty() &&
          (event.Steady - burstLast_ > TraceBurstGap || burst_.size() >= TraceBurstBytes))
        EndBurst();
      if (burst_.empty()) burstStart_ = event.When;
      burst_ += byte;
      burstLast_ = event.Steady;
    }
  }

  void Emit(SystemClock::time_point when, const std::string& body) {
    const std::string time = TraceTime(when);
    const std::string line = time + " " + body + "\n";
    const std::string day = LocalDay(when);
    const std::string dayLine = day != day_ ? time + " ** date " + day + "\n" : "";
    if (regular_ && size_ > 0 && size_ + dayLine.size() + line.size() > limit_) {
      StartNextFile();
      Emit(when, body);
      return;
    }
    if (!dayLine.empty()) {
      Put(dayLine);
      day_ = day;
    }
    Put(line);
  }

  // The full file becomes <path>.1 and the trace goes on in a new one.
  void StartNextFile() {
    close(fd_);
    const std::string older = path_ + ".1";
    if (rename(path_.c_str(), older.c_str()) != 0) Report("cannot rename it to " + older);
    // Without the rename the file starts over: it stays bounded all the same.
    fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) Report("cannot open it again");
    size_ = 0;
    day_.clear();
  }

  void Put(const std::string& text) {
    if (fd_ < 0) return;
    const char* bytes = text.data();
    size_t left = text.size();
    while (left > 0) {
      const ssize_t written = write(fd_, bytes, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        Report("cannot write it");
        return;
      }
      bytes += written;
      left -= static_cast<size_t>(written);
      size_ += static_cast<uint64_t>(written);
    }
  }

  // Once per file: a trace that fails says so, and the exchange goes on.
  void Report(const std::string& what) {
    if (reported_) return;
    reported_ = true;
    std::fprintf(stderr, "scale-display: trace %s: %s (%s)\n", path_.c_str(), what.c_str(),
                 std::strerror(errno));
  }

  int fd_;
  std::string path_;
  uint64_t limit_;
  bool regular_;  // only a regular file is renamed; a terminal or a pipe is not
  uint64_t size_;
  std::string day_;  // of the last date line in this file
  bool reported_ = false;
  std::string burst_;
  SystemClock::time_point burstStart_;
  SteadyClock::time_point burstLast_;
};

struct TraceState {
  // Lock order: control, then mutex; callers may hold the network link's
  // lock while an event is queued.
  std::mutex control;  // one start or stop at a time
  std::mutex mutex;    // the fields below
  std::condition_variable wake;
  std::deque<Event> queue;
  size_t dropped = 0;
  bool active = false;
  std::string path;
  std::thread writer;
};

// Never destroyed: the exchange thread may report bytes while the process
// exits; StopTrace runs at exit instead.
TraceState& State() {
  static TraceState* const state = new TraceState;
  return *state;
}

std::atomic<bool> tracing{false};

void WriteQueued(TraceState& state, TraceFile file) {
  // The trace may start before the program blocks its termination signals
  // (--trace): they must never land here, where nobody waits for them.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  std::unique_lock lock(state.mutex);
  for (;;) {
    if (state.queue.empty() && state.dropped == 0) {
      if (!state.active) break;
      if (!file.BurstOpen()) {
        state.wake.wait(lock);
      } else if (state.wake.wait_until(lock, file.BurstDue()) == std::cv_status::timeout &&
                 state.queue.empty()) {
        lock.unlock();
        file.EndBurst();
        lock.lock();
      }
      continue;
    }
    std::deque<Event> batch;
    batch.swap(state.queue);
    const size_t dropped = std::exchange(state.dropped, 0);
    lock.unlock();
    if (dropped > 0) {
      Event lost;
      lost.When = SystemClock::now();
      lost.Note = true;
      lost.Text = std::to_string(dropped) + " events left out: the file could not keep up";
      file.Take(lost);
    }
    for (const Event& event : batch) file.Take(event);
    lock.lock();
  }
  lock.unlock();
  Event last;
  last.When = SystemClock::now();
  last.Note = true;
  last.Text = "trace stopped";
  file.Take(last);
}

void Queue(Event event) {
  TraceState& state = State();
  {
    std::lock_guard lock(state.mutex);
    if (!state.active) return;
    if (state.queue.size() >= MaxQueuedEvents) {
      ++state.dropped;
      return;
    }
    state.queue.push_back(std::move(event));
  }
  state.wake.notify_one();
}

void StopLocked(TraceState& state) {
  {
    std::lock_guard lock(state.mutex);
    if (!state.active) return;
    state.active = false;
    tracing = false;
  }
  state.wake.notify_all();
  state.writer.join();
  std::lock_guard lock(state.mutex);
  state.queue.clear();
  state.path.clear();
}

}  // namespace

std::string TraceTime(SystemClock::time_point when) {
  const std::tm local = LocalTime(when);
  const auto sinceEpoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const auto milliseconds = static_cast<int>(((sinceEpoch % 1000) + 1000) % 1000);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                local.tm_sec, milliseconds);
  return text;
}

bool StartTrace(const std::string& path, std::string* whyNot, uint64_t limitBytes) {
  TraceState& state = State();
  std::lock_guard control(state.control);
  StopLocked(state);
  // Non-blocking, so that a FIFO nobody reads is refused rather than
  // waited for; writes block again afterwards, on the trace's thread only.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) {
    if (whyNot) *whyNot = "cannot open " + path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const bool regular = S_ISREG(info.st_mode);
  TraceFile file(fd, path, limitBytes, regular, regular ? static_cast<uint64_t>(info.st_size) : 0);

  static bool stopAtExit = false;
  if (!stopAtExit) {
    stopAtExit = true;
    std::atexit([] { StopTrace(); });
  }
  {
    std::lock_guard lock(state.mutex);
    state.queue.clear();
    state.dropped = 0;
    state.active = true;
    state.path = path;
    tracing = true;
  }
  try {
    state.writer = std::thread(WriteQueued, std::ref(state), std::move(file));
  } catch (const std::system_error& failure) {
    std::lock_guard lock(state.mutex);
    state.active = false;
    tracing = false;
    state.path.clear();
    if (whyNot) *whyNot = std::string("cannot start the trace's thread: ") + failure.what();
    return false;
  }
  TraceNote("trace started");
  return true;
}

void StopTrace() {
  TraceState& state = State();
  std::lock_guard control(state.control);
  StopLocked(state);
}

std::string TracePath() {
  TraceState& state = State();
  std::lock_guard lock(state.mutex);
  return state.path;
}

void TraceBytes(TraceChannel channel, TraceDirection direction, const uint8_t* bytes,
                size_t count, uint32_t peerAddress, uint16_t peerPort) {
  if (!tracing.load(std::memory_order_relaxed) || count == 0) return;
  Event event;
  event.When = SystemClock::now();
  event.Steady = SteadyClock::now();
  event.Channel = channel;
  event.Direction = direction;
  event.Text.assign(reinterpret_cast<const char*>(bytes), count);
  event.PeerAddress = peerAddress;
  event.PeerPort = peerPort;
  Queue(std::move(event));
}

void TraceNote(const std::string& text) {
  if (!tracing.load(std::memory_order_relaxed)) return;
  Event event;
  event.When = SystemClock::now();
  event.Steady = SteadyClock::now();
  event.Note = true;
  event.Text = text;
  Queue(std::move(event));
}

}  // namespace scale
