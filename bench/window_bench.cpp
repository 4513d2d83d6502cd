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
//          notes how late each of its ticks comes; the floor is the same
//          window before it connects. --load also runs it with both cores
//          kept busy by normal-priority processes.
//   window_bench --mode popup|cycle [--seconds N] [--floor-seconds N] [--load]
#include <dirent.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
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

// Notes how late each tick of a 5 ms timer comes.
class Lateness {
 public:
  Lateness() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const Clock::time_point now = Clock::now();
      const int32_t protocol = scale::Protocol.load();
      const bool changed = protocol != protocol_;
      if (last_) {
        late_.push_back(Ms(now - *last_) - 5.0);
        (changed ? atChange_ : elsewhere_).push_back(late_.back());
      }
      last_ = now;
      if (changed) ++changes_;
      protocol_ = protocol;
    });
  }
  void Start() {
    late_.clear();
    atChange_.clear();
    elsewhere_.clear();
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

 private:
  QTimer timer_;
  std::vector<double> late_, atChange_, elsewhere_;
  std::optional<Clock::time_point> last_;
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
  struct Figures {
    double longest = 0, p99 = 0;
    int changes = 0;
    double atChange = 0, elsewhere = 0;
  } floor, idle, loaded;
  const auto take = [&](Figures& figures) {
    lateness.Stop();
    figures = {lateness.Longest(), lateness.P99(), lateness.Changes(), lateness.LongestAtChange(),
               lateness.LongestElsewhere()};
  };
  int at = 500;
  QTimer::singleShot(at, [&] { lateness.Start(); });
  at += floorSeconds * 1000;
  QTimer::singleShot(at, [&] {
    take(floor);
    // The first tick connects with the saved protocol; each one after it
    // finds no answer and moves the cycle on, replacing the exchange thread.
    harness.Window().SetTickPeriod(1000ms);
    lateness.Start();
  });
  at += seconds * 1000;
  QTimer::singleShot(at, [&] {
    take(idle);
    if (!load) {
      QApplication::quit();
      return;
    }
    busy = std::make_unique<BusyCores>(2);
    lateness.Start();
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
  Note("5 ms timer, lateness: before connecting longest %.1f ms (p99 %.1f); cycling %d protocol "
       "changes, longest %.1f ms (p99 %.1f; longest in a gap with a change %.1f, in one without %.1f)",
       floor.longest, floor.p99, idle.changes, idle.longest, idle.p99, idle.atChange, idle.elsewhere);
  Result("cycle.stall_ms", idle.longest);
  Result("cycle.stall_p99_ms", idle.p99);
  Result("cycle.floor_stall_ms", floor.longest);
  Result("cycle.changes", idle.changes);
  if (load) {
    Note("with both cores busy: %d protocol changes, longest %.1f ms (p99 %.1f; with a change %.1f, "
         "without %.1f)",
         loaded.changes, loaded.longest, loaded.p99, loaded.atChange, loaded.elsewhere);
    Result("cycle.load_stall_ms", loaded.longest);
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
