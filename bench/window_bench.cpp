// The window's own costs, in this process:
//   popup  CPU time while the real pop-up fades (its 10 ms timer changes
//          opacity and caption), driven as the exchange drives it: a new
//          weight text every 2 s. On an Xvfb of the benchmark's own (the
//          X11 platform, as on a desktop); the floor is the same process
//          with the pop-up hidden. The X server's time is noted beside it.
//   cycle  the longest stall of the user-interface thread while the
//          protocol cycle replaces the exchange thread at every tick of the
//          start-up timer, once a second (the real window and station, COM7
//          pinned to a silent pseudo-terminal, offscreen). A 5 ms timer
//          notes how late each of its ticks comes, and whether the protocol
//          changed in that gap; the floor is the same window before it
//          connects, and a plain thread sleeping 5 ms at a time tells what
//          the machine itself held back meanwhile. --load also runs it with
//          both cores kept busy by normal-priority processes.
//   window_bench --mode popup|cycle [--seconds N] [--floor-seconds N] [--load]
#include <dirent.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/Exchange.h"
#include "support/Bench.h"
#include "support/WindowHarness.h"
#include "support/XvfbServer.h"
#include "ui/PopupWindow.h"

namespace {

using namespace bench;
using namespace std::chrono_literals;

// A child of this process by its command name (the Xvfb that the test
// support started), or -1.
pid_t ChildNamed(const std::string& name) {
  DIR* proc = opendir("/proc");
  pid_t found = -1;
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = text.substr(open + 1, close - open - 1);
    const pid_t parent = std::atoi(text.c_str() + close + 4);  // after ") S "
    if (comm == name && parent == getpid()) found = pid;
  }
  if (proc) closedir(proc);
  return found;
}

void Popup(int seconds, int floorSeconds) {
  std::string error;
  const auto server = scale::testing::XvfbServer::Start({"-screen", "0", "1280x1024x24"}, error);
  if (!server) Fail("Xvfb: %s", error.c_str());
  const pid_t xvfb = ChildNamed("Xvfb");
  setenv("DISPLAY", server->Display().c_str(), 1);
  unsetenv("QT_QPA_PLATFORM");
  int argc = 1;
  char name[] = "window_bench";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  scale::PopupWindow popup;

  struct Phase {
    std::unique_ptr<ProcessWatch> self, server;
  } floor, fading;
  const auto start = [&](Phase& phase) {
    phase.self = std::make_unique<ProcessWatch>(getpid());
    if (xvfb > 0) phase.server = std::make_unique<ProcessWatch>(xvfb);
  };
  const auto stop = [&](Phase& phase) {
    phase.self->Sample();
    if (phase.server) phase.server->Sample();
  };

  int texts = 0;
  QTimer newText;
  const auto showNext = [&] {
    ++texts;
    popup.ShowPopupWeight(QString("%1,%2 kg").arg(texts % 30).arg(texts % 1000, 3, 10, QChar('0')), 0, 0);
  };
  QObject::connect(&newText, &QTimer::timeout, showNext);
  // Settle (the pop-up's first tick stops its timer), the floor, then the fading.
  QTimer::singleShot(1000, [&] { start(floor); });
  QTimer::singleShot(1000 + floorSeconds * 1000, [&] {
    stop(floor);
    start(fading);
    newText.start(2000);
    showNext();
  });
  QTimer::singleShot(1000 + (floorSeconds + seconds) * 1000, [&] {
    stop(fading);
    newText.stop();
    QApplication::quit();
  });
  Note("load before: %s", LoadAverage().c_str());
  QApplication::exec();
  Note("load after: %s", LoadAverage().c_str());

  const auto pct = [](const ProcessWatch& watch) { return 100 * watch.CpuSeconds() / watch.Elapsed(); };
  const auto wakeups = [](const ProcessWatch& watch) { return watch.Switches() / watch.Elapsed(); };
  Note("pop-up fading: %d texts, CPU %.3f %%, %.1f wake-ups/s; hidden: CPU %.4f %%, %.1f wake-ups/s",
       texts, pct(*fading.self), wakeups(*fading.self), pct(*floor.self), wakeups(*floor.self));
  Note("threads while fading: %s", fading.self->PerThread().c_str());
  Result("popup.cpu_pct", pct(*fading.self));
  Result("popup.wakeups", wakeups(*fading.self));
  Result("popup.floor_cpu_pct", pct(*floor.self));
  Result("popup.floor_wakeups", wakeups(*floor.self));
  if (fading.server) {
    Note("Xvfb: CPU %.3f %% while fading, %.4f %% while hidden", pct(*fading.server), pct(*floor.server));
    Result("popup.xserver_cpu_pct", pct(*fading.server));
  }
}

// The control: a plain thread of the same process and priority that sleeps
// 5 ms at a time. What it overruns by is the machine's doing, not the
// window's.
class SleeperLateness {
 public:
  SleeperLateness()
      : thread_([this] {
          Clock::time_point last = Clock::now();
          while (!stop_) {
            SleepUntil(last + 5ms);
            const Clock::time_point now = Clock::now();
            const double late = Ms(now - last) - 5.0;
            last = now;
            std::lock_guard lock(mutex_);
            if (counting_) longest_ = std::max(longest_, late);
          }
        }) {}
  ~SleeperLateness() {
    stop_ = true;
    thread_.join();
  }
  void Start() {
    std::lock_guard lock(mutex_);
    longest_ = 0;
    counting_ = true;
  }
  double Longest() {
    std::lock_guard lock(mutex_);
    counting_ = false;
    return longest_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  bool counting_ = false;
  double longest_ = 0;
  std::thread thread_;
};

// Notes how late each tick of a 5 ms timer comes.
class Lateness {
 public:
  Lateness() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const Clock::time_point now = Clock::now();
      const int32_t protocol = scale::Engine().Protocol.load();
      const bool changed = protocol != protocol_;
      if (last_) {
        late_.push_back(Ms(now - *last_) - 5.0);
        (changed ? atChange_ : elsewhere_).push_back(late_.back());
        if (!changed && late_.back() > longestElsewhere_ && lastChange_) {
          longestElsewhere_ = late_.back();
          afterChange_ = Ms(*last_ - *lastChange_);
        }
      }
      last_ = now;
      if (changed) {
        ++changes_;
        lastChange_ = now;
      }
      protocol_ = protocol;
    });
  }
  void Start() {
    late_.clear();
    atChange_.clear();
    elsewhere_.clear();
    longestElsewhere_ = 0;
    afterChange_ = -1;
    lastChange_.reset();
    last_.reset();
    changes_ = 0;
    timer_.start();
  }
  void Stop() { timer_.stop(); }
  double Longest() const { return Percentile(late_, 1); }
  double P99() const { return Percentile(late_, 0.99); }
  int Changes() const { return changes_; }
  // The longest of the gaps in which the protocol changed, and of the others.
  double LongestAtChange() const { return Percentile(atChange_, 1); }
  double LongestElsewhere() const { return Percentile(elsewhere_, 1); }
  // How long after the last protocol change the longest of the others began.
  double ElsewhereAfterChange() const { return afterChange_; }

 private:
  QTimer timer_;
  std::vector<double> late_, atChange_, elsewhere_;
  std::optional<Clock::time_point> last_, lastChange_;
  double longestElsewhere_ = 0, afterChange_ = -1;
  int32_t protocol_ = 0;
  int changes_ = 0;
};

void Cycle(int seconds, int floorSeconds, bool load) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char name[] = "window_bench";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  Pty silent;
  WindowHarness harness(silent.SlavePath(), 1);
  harness.Window().SetTickPeriod(std::chrono::hours(1));
  harness.Show();

  Lateness lateness;
  std::unique_ptr<BusyCores> busy;
  SleeperLateness control;
  struct Figures {
    double longest = 0, p99 = 0;
    int changes = 0;
    double atChange = 0, elsewhere = 0, elsewhereAfter = 0, control = 0;
  } floor, idle, loaded;
  const auto take = [&](Figures& figures) {
    lateness.Stop();
    figures = {lateness.Longest(),          lateness.P99(),
               lateness.Changes(),          lateness.LongestAtChange(),
               lateness.LongestElsewhere(), lateness.ElsewhereAfterChange(),
               control.Longest()};
  };
  const auto startBoth = [&] {
    lateness.Start();
    control.Start();
  };
  int at = 500;
  QTimer::singleShot(at, startBoth);
  at += floorSeconds * 1000;
  QTimer::singleShot(at, [&] {
    take(floor);
    // The first tick connects with the saved protocol; each one after it
    // finds no answer and moves the cycle on, replacing the exchange thread.
    harness.Window().SetTickPeriod(1000ms);
    startBoth();
  });
  at += seconds * 1000;
  QTimer::singleShot(at, [&] {
    take(idle);
    if (!load) {
      QApplication::quit();
      return;
    }
    busy = std::make_unique<BusyCores>(2);
    startBoth();
  });
  if (load) {
    at += seconds * 1000;
    QTimer::singleShot(at, [&] {
      take(loaded);
      busy.reset();
      QApplication::quit();
    });
  }
  Note("load before: %s", LoadAverage().c_str());
  QApplication::exec();
  Note("load after: %s", LoadAverage().c_str());
  const auto describe = [](const char* when, const Figures& figures) {
    Note("%s: %d protocol changes; 5 ms timer late by at most %.1f ms (p99 %.1f): %.1f in a gap "
         "with a change, %.1f in one without (which began %.0f ms after the last change); a plain "
         "thread's 5 ms sleeps overran by at most %.1f ms",
         when, figures.changes, figures.longest, figures.p99, figures.atChange, figures.elsewhere,
         figures.elsewhereAfter, figures.control);
  };
  describe("before connecting", floor);
  describe("cycling", idle);
  if (load) describe("cycling with both cores busy", loaded);
  Result("cycle.stall_ms", idle.longest);
  Result("cycle.stall_p99_ms", idle.p99);
  Result("cycle.change_stall_ms", idle.atChange);
  Result("cycle.control_ms", idle.control);
  Result("cycle.floor_stall_ms", floor.longest);
  Result("cycle.changes", idle.changes);
  if (load) {
    Result("cycle.load_stall_ms", loaded.longest);
    Result("cycle.load_change_stall_ms", loaded.atChange);
    Result("cycle.load_control_ms", loaded.control);
    Result("cycle.load_stall_p99_ms", loaded.p99);
    Result("cycle.load_changes", loaded.changes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode;
  int seconds = 60, floorSeconds = 20;
  bool load = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--load")) load = true;
    else if (i + 1 < argc && !std::strcmp(argv[i], "--mode")) mode = argv[++i];
    else if (i + 1 < argc && !std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[++i]);
    else if (i + 1 < argc && !std::strcmp(argv[i], "--floor-seconds")) floorSeconds = std::atoi(argv[++i]);
  }
  if (mode == "popup") Popup(seconds, floorSeconds);
  else if (mode == "cycle") Cycle(seconds, floorSeconds, load);
  else Fail("--mode popup or --mode cycle");
  return 0;
}
