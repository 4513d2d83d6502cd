// Reading latency: from the write of a protocol-2 frame's last byte on a
// pseudo-terminal master to
//   the floor:  the return of a bare blocking read() in a thread of its own
//               on the slave of a second pseudo-terminal, and
//   the window: the moment the real window (offscreen Qt, MainWindow over the
//               Station, its exchange thread and hand-off) has carried out
//               the Panel_Scale caption of that frame.
// Floor and window frames alternate, in three phases:
//   idle    frames one at a time, bytes spaced as at 4800 baud
//   load    the same with both cores kept busy by normal-priority processes
//   stream  frames back to back at 4800 baud's pace (a byte every 2.083 ms),
//           every frame counted as shown or not
//   latency_bench [--frames N] [--stream-frames N] [--phases idle,load,stream]
#include <unistd.h>

#include <QApplication>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/MainWindowFields.h"
#include "engine/Publication.h"
#include "support/Bench.h"
#include "support/StampingFrontEnd.h"
#include "support/WindowHarness.h"

namespace {

using namespace bench;
using namespace std::chrono_literals;

// Ten bits a byte at 4800 baud.
constexpr auto ByteTime = std::chrono::nanoseconds(2083333);

// A thread that only reads the slave, and notes when each frame's last byte
// came back from read().
class BareReader {
 public:
  explicit BareReader(int fd) : fd_(fd), thread_([this] { Run(); }) {}
  ~BareReader() {
    // The benchmark closes the descriptor's pty master first, which ends read().
    thread_.join();
  }
  size_t Count() const {
    std::lock_guard lock(mutex_);
    return frames_.size();
  }
  bool WaitBeyond(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return frames_.size() > count; });
  }
  Clock::time_point At(size_t index) const {
    std::lock_guard lock(mutex_);
    return frames_.at(index);
  }

 private:
  void Run() {
    uint64_t bytes = 0;
    uint8_t buffer[64];
    for (;;) {
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      const Clock::time_point now = Clock::now();
      if (got <= 0) return;
      const uint64_t before = bytes;
      bytes += static_cast<uint64_t>(got);
      if (bytes / 5 == before / 5) continue;
      {
        std::lock_guard lock(mutex_);
        for (uint64_t frame = before / 5; frame < bytes / 5; ++frame) frames_.push_back(now);
      }
      changed_.notify_all();
    }
  }
  int fd_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Clock::time_point> frames_;
  std::thread thread_;
};

// Writes a frame with its bytes spaced as on the wire; the time just before
// the last byte was written.
Clock::time_point SendSpacedFrame(int fd, uint16_t grams) {
  uint8_t frame[5];
  Frame(grams, frame);
  Clock::time_point next = Clock::now();
  for (int i = 0; i < 4; ++i) {
    WriteAll(fd, &frame[i], 1);
    next += ByteTime;
    SleepUntil(next);
  }
  const Clock::time_point lastByte = Clock::now();
  WriteAll(fd, &frame[4], 1);
  return lastByte;
}

bool ShowsGrams(const std::string& caption, uint16_t grams) {
  return caption.find("00" + std::to_string(grams) + " kg") != std::string::npos;
}

struct Driver {
  Pty& displayPty;
  Pty& floorPty;
  BareReader& floor;
  StampingFrontEnd& window;
  uint64_t sent = 0;  // frames sent to the window, for the weights

  // The window's stamp of the frame sent now, at or after index `from`, or
  // a negative latency when it never came.
  double WindowLatency(size_t& from, Clock::time_point lastByte, uint16_t grams) {
    for (;;) {
      if (window.Count() <= from && !window.WaitBeyond(from, 2s)) return -1;
      const StampingFrontEnd::Shown shown = window.At(from++);
      if (ShowsGrams(shown.text, grams)) {
        handOffMs.push_back(Ms(shown.handedOff - lastByte));
        return Ms(shown.at - lastByte);
      }
    }
  }
  // Where the time goes: from the last byte to the exchange thread's hand-off.
  std::vector<double> handOffMs;

  void OneAtATime(const std::string& phase, int frames) {
    std::vector<double> floorMs, windowMs;
    handOffMs.clear();
    int lost = 0;
    size_t windowFrom = window.Count();
    for (int i = 0; i < frames; ++i) {
      const size_t floorFrom = floor.Count();
      const Clock::time_point floorByte = SendSpacedFrame(floorPty.Master(), CycledGrams(i));
      if (!floor.WaitBeyond(floorFrom, 2s)) Fail("the bare reader lost a frame");
      floorMs.push_back(Ms(floor.At(floorFrom) - floorByte));
      std::this_thread::sleep_for(3ms);

      const uint16_t grams = CycledGrams(sent++);
      const Clock::time_point windowByte = SendSpacedFrame(displayPty.Master(), grams);
      const double latency = WindowLatency(windowFrom, windowByte, grams);
      if (latency < 0) {
        ++lost;
        windowFrom = window.Count();
      } else {
        windowMs.push_back(latency);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(3000 + (i * 1237) % 4000));
    }
    Report(phase, floorMs, windowMs, frames, lost);
    Note("%s: exchange thread's hand-off after the last byte: median %.3f p99 %.3f ms", phase.c_str(),
         Median(handOffMs), Percentile(handOffMs, 0.99));
    Result("latency." + phase + ".handoff_median_ms", Median(handOffMs));
    Result("latency." + phase + ".handoff_p99_ms", Percentile(handOffMs, 0.99));
  }

  // A byte every 2.083 ms on both ptys, without waiting for anyone.
  void Stream(int frames) {
    std::vector<Clock::time_point> floorBytes, windowBytes;
    std::vector<uint16_t> grams;
    const size_t floorFrom = floor.Count(), windowFrom = window.Count();
    Clock::time_point next = Clock::now();
    for (int i = 0; i < frames; ++i) {
      grams.push_back(CycledGrams(sent++));
      uint8_t frame[5];
      Frame(grams.back(), frame);
      for (int b = 0; b < 5; ++b) {
        next += ByteTime;
        SleepUntil(next);
        if (b == 4) floorBytes.push_back(Clock::now());
        WriteAll(floorPty.Master(), &frame[b], 1);
        if (b == 4) windowBytes.push_back(Clock::now());
        WriteAll(displayPty.Master(), &frame[b], 1);
      }
    }
    // The last ones land.
    const auto end = Clock::now() + 3s;
    while (Clock::now() < end &&
           (floor.Count() < floorFrom + frames || window.Count() < windowFrom + frames))
      std::this_thread::sleep_for(20ms);
    std::vector<double> floorMs, windowMs;
    for (int i = 0; i < frames && floorFrom + i < floor.Count(); ++i)
      floorMs.push_back(Ms(floor.At(floorFrom + i) - floorBytes[i]));
    int lost = 0;
    size_t at = windowFrom;
    for (int i = 0; i < frames; ++i) {
      // In order: a stamp of another caption is passed over.
      bool found = false;
      while (at < window.Count()) {
        const StampingFrontEnd::Shown shown = window.At(at++);
        if (ShowsGrams(shown.text, grams[i])) {
          windowMs.push_back(Ms(shown.at - windowBytes[i]));
          found = true;
          break;
        }
      }
      if (!found) ++lost;
    }
    Report("stream", floorMs, windowMs, frames, lost);
  }

  static void Report(const std::string& phase, const std::vector<double>& floorMs,
                     const std::vector<double>& windowMs, int frames, int lost) {
    Note("%s: %d frames, %d not shown; floor median %.3f p99 %.3f max %.3f ms; window median "
         "%.3f p99 %.3f max %.3f ms; load %s",
         phase.c_str(), frames, lost, Median(floorMs), Percentile(floorMs, 0.99),
         Percentile(floorMs, 1), Median(windowMs), Percentile(windowMs, 0.99),
         Percentile(windowMs, 1), LoadAverage().c_str());
    Result("latency." + phase + ".floor_median_ms", Median(floorMs));
    Result("latency." + phase + ".floor_p99_ms", Percentile(floorMs, 0.99));
    Result("latency." + phase + ".median_ms", Median(windowMs));
    Result("latency." + phase + ".p99_ms", Percentile(windowMs, 0.99));
    Result("latency." + phase + ".max_ms", Percentile(windowMs, 1));
    Result("latency." + phase + ".frames", frames);
    Result("latency." + phase + ".not_shown", lost);
  }
};

}  // namespace

int main(int argc, char** argv) {
  int frames = 500, streamFrames = 1000;
  std::string phases = "idle,load,stream";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--frames")) frames = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--stream-frames")) streamFrames = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--phases")) phases = argv[i + 1];
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Pty displayPty, floorPty;
  const int floorFd = floorPty.OpenSlaveRaw();

  QApplication application(argc, argv);
  StampingFrontEnd stamping;  // outlives the window, whose exchange calls it
  int status = 0;
  {
    WindowHarness harness(displayPty.SlavePath(), 2);
    harness.Show();
    stamping.Attach(harness.Window());
    scale::SetFrontEnd(&stamping);
    harness.Window().Timer_StartComTimer();  // the automatic connection of the first tick
    if (!scale::SlaceDlg().Connected) Fail("the window did not connect to COM7");

    BareReader floor(floorFd);
    std::thread driving([&] {
      Driver driver{displayPty, floorPty, floor, stamping, 0, {}};
      // Warm-up: the first frames find cold caches and fonts.
      driver.OneAtATime("warmup", 30);
      if (phases.find("idle") != std::string::npos) driver.OneAtATime("idle", frames);
      if (phases.find("load") != std::string::npos) {
        BusyCores busy(2);
        std::this_thread::sleep_for(500ms);
        driver.OneAtATime("load", frames);
      }
      if (phases.find("stream") != std::string::npos) driver.Stream(streamFrames);
      QMetaObject::invokeMethod(qApp, [] { QApplication::quit(); }, Qt::QueuedConnection);
    });
    status = QApplication::exec();
    driving.join();
    // The bare reader's read() ends when its line hangs up.
    floorPty.CloseMaster();
  }
  close(floorFd);
  return status;
}
