/*
 * Drives the simulator in a single loop: run the due steps, let the mode act, sleep in poll, then
 * serve whatever woke it. Steps come from two queues, the script and stdin, and go to ScaleState
 * or, if it has no use for them, to the mode. BlockStopSignals must be called before RunSimulator,
 * so that SIGINT and SIGTERM wait for the signalfd instead of ending the process. The loop ends on
 * a quit step, a stop signal, a failed poll, or the end of stdin once its steps are done.
 */
#include "tools/scale-sim/RunLoop.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "tools/scale-sim/Log.h"

namespace scale::sim {

namespace {

// Longest sleep of the loop; everything it waits for wakes it sooner.
constexpr auto IdleWake = std::chrono::seconds(1);

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

// Steps typed on stdin, gathered line by line.
class StdinSteps {
 public:
  // Reads what is there; false at the end of stdin.
  bool Read(StepQueue& queue) {
    char chunk[512];
    const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
    if (got < 0) return errno == EINTR || errno == EAGAIN;
    if (got == 0) {
      // The last line may lack its newline, so what is left is taken as a line too.
      Take(pending_, queue);
      pending_.clear();
      return false;
    }
    pending_.append(chunk, static_cast<size_t>(got));
    size_t end;
    // One read may bring several lines or part of one; the rest stays in pending_.
    while ((end = pending_.find('\n')) != std::string::npos) {
      Take(pending_.substr(0, end), queue);
      pending_.erase(0, end + 1);
    }
    return true;
  }

 private:
  static void Take(const std::string& line, StepQueue& queue) {
    std::string error;
    if (const auto steps = ParseScript(line, error)) {
      queue.Append(*steps);
    } else {
      Warn("ignored %s", error.c_str());
    }
  }

  std::string pending_;
};

// Applies one step; false for quit.
bool Apply(const Step& step, ScaleState& scale, SimMode& mode, SimTime now) {
  switch (step.kind) {
    case StepKind::Weight: scale.SetLoad(step.number, now); break;
    case StepKind::Settle: scale.SetSettle(step.number, now); break;
    case StepKind::Unit: scale.SetUnit(step.unit); break;
    case StepKind::Sign: scale.SetSign(step.negative, now); break;
    case StepKind::Zero: scale.Zero(); break;
    case StepKind::Tare: scale.Tare(); break;
    case StepKind::Unplug: scale.SetUnplugged(true); break;
    case StepKind::Plug: scale.SetUnplugged(false); break;
    case StepKind::Quit: return false;
    case StepKind::Wait: break;  // consumed by the queue
    default:
      if (!mode.Apply(step, now)) Warn("this scale has no use for that step; ignored");
      break;
  }
  Note("step applied: load %.4f kg, net %.4f kg", scale.LoadKg(), scale.NetKg());
  return true;
}

// Runs the due steps of a queue; false once a quit step came.
bool RunDue(StepQueue& queue, ScaleState& scale, SimMode& mode, SimTime now) {
  while (const std::optional<Step> step = queue.Take(now))
    if (!Apply(*step, scale, mode, now)) return false;
  return true;
}

int ToMilliseconds(SimClock::duration wait) {
  // Rounded up: 0.3 ms cut to 0 would make poll return at once, over and over, until the step is
  // due. A time already past gives 0.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 1000));
}

}  // namespace

void BlockStopSignals() {
  const sigset_t signals = StopSignals();
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  // A write to a closed connection then fails with EPIPE instead of killing the process.
  signal(SIGPIPE, SIG_IGN);
}

int RunSimulator(SimMode& mode, ScaleState& scale, StepQueue& script, bool readStdin) {
  const sigset_t signals = StopSignals();
  const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
  if (signalFd < 0) {
    Warn("cannot watch for signals");
    return 1;
  }
  StepQueue typed;
  StdinSteps stdinSteps;
  bool stdinOpen = readStdin;
  std::vector<pollfd> waits;
  int code = 0;
  for (;;) {
    SimTime now = SimClock::now();
    // The script goes first; a quit in it leaves typed steps undone.
    if (!RunDue(script, scale, mode, now) || !RunDue(typed, scale, mode, now)) break;
    if (!stdinOpen && readStdin && typed.Empty()) break;  // stdin ended, its steps done

    SimTime wake = now + IdleWake;
    for (const std::optional<SimTime> due : {mode.Act(now), script.NextDue(), typed.NextDue()})
      if (due) wake = std::min(wake, *due);

    waits.clear();
    waits.push_back({signalFd, POLLIN, 0});
    if (stdinOpen) waits.push_back({STDIN_FILENO, POLLIN, 0});
    // The mode's entries start here, at 2 while stdin is watched and at 1 otherwise; Serve gets
    // only those.
    const size_t own = waits.size();
    mode.AddWaits(waits, now);
    const int ready = poll(waits.data(), waits.size(), ToMilliseconds(wake - now));
    if (ready < 0) {
      if (errno == EINTR) continue;
      Warn("poll failed");
      code = 1;
      break;
    }
    if (waits[0].revents & POLLIN) {
      signalfd_siginfo info;
      if (read(signalFd, &info, sizeof info) > 0) Note("signal %u: ending", info.ssi_signo);
      break;
    }
    // Entry 1 is stdin only while stdinOpen holds. Once ended, stdin leaves the set, as its hangup
    // would wake poll every time.
    if (stdinOpen && (waits[1].revents & (POLLIN | POLLHUP | POLLERR)))
      stdinOpen = stdinSteps.Read(typed);
    // poll may have slept for up to a second, so the earlier time is stale.
    now = SimClock::now();
    mode.Serve(waits.data() + own, waits.size() - own, now);
  }
  close(signalFd);
  return code;
}

}  // namespace scale::sim
