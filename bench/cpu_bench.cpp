// CPU time and wake-ups of scale-display as a user runs it (its window on
// the offscreen platform, --settings DIR with COM7 pinned to a
// pseudo-terminal, in a network namespace of its own), beside its floor,
// measured over the same seconds:
//   silent  connected to a scale that sends nothing; floor: a bare Qt window
//           of as many widgets, idling
//   stream  a protocol-2 scale sending frames back to back at 4800 baud's
//           pace (a byte every 2.083 ms, 10.4 ms a frame), each with a new
//           weight, so that every frame changes the caption; floor: a bare
//           reader of the same stream on a second pseudo-terminal
//   steady  the same stream with one weight throughout: the caption is
//           drawn once, every frame is still read, decoded and handed over
// CPU time is the threads' scheduler run time (/proc/PID/task/*/schedstat,
// in nanoseconds); utime+stime of /proc/PID/stat, in 10 ms ticks, is noted
// beside it. Wake-ups are the voluntary and involuntary context switches
// of all threads (/proc/PID/task/*/status).
//   cpu_bench --scenario silent|stream|steady [--seconds N]
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "support/Bench.h"

namespace {

using namespace bench;
using namespace std::chrono_literals;

constexpr auto ByteTime = std::chrono::nanoseconds(2083333);

Child::Options DisplayOptions(const std::string& logFile) {
  Child::Options options;
  options.environment = {"QT_QPA_PLATFORM=offscreen", "LC_ALL=ru_RU.UTF-8"};
  options.stderrFile = logFile;
  return options;
}

void Report(const std::string& scenario, const char* who, const ProcessWatch& watch) {
  const double seconds = watch.Elapsed();
  Result("cpu." + scenario + "." + who + "_pct", 100 * watch.CpuSeconds() / seconds);
  Result("cpu." + scenario + "." + who + "_stat_pct", 100 * watch.StatCpuSeconds() / seconds);
  Result("cpu." + scenario + "." + who + "_wakeups", watch.Switches() / seconds);
  Note("%s %s: %.1f s, CPU %.4f %% (utime+stime %.3f %%), %.1f wake-ups/s (%.1f voluntary); "
       "threads: %s",
       scenario.c_str(), who, seconds, 100 * watch.CpuSeconds() / seconds,
       100 * watch.StatCpuSeconds() / seconds, watch.Switches() / seconds,
       watch.VoluntarySwitches() / seconds, watch.PerThread().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string scenario = "silent";
  int seconds = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--scenario")) scenario = argv[i + 1];
    else if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
  }
  const bool steady = scenario == "steady";
  const bool streaming = scenario == "stream" || steady;
  if (!streaming && scenario != "silent") Fail("unknown scenario %s", scenario.c_str());

  TempFolder home;
  Pty displayPty, floorPty;
  WriteDisplaySettings(home.Path(), displayPty.SlavePath(), {{"COM_Port", 7}, {"COM_Protocol", 2}});
  const std::string build = BuildDir();
  Child display(InPrivateNetwork({build + "/scale-display", "--settings", home.Path()}),
                DisplayOptions(home.File("display.err")));
  // The automatic connection comes with the first tick of the start-up timer.
  if (!WaitForOpenFile(display.Pid(), displayPty.SlavePath(), 30s))
    Fail("scale-display did not open its port");

  std::unique_ptr<Child> floor;
  if (streaming)
    floor = std::make_unique<Child>(std::vector<std::string>{build + "/bare_reader", floorPty.SlavePath()},
                                    Child::Options{});
  else
    floor = std::make_unique<Child>(InPrivateNetwork({build + "/bare_window"}),
                                    DisplayOptions(home.File("floor.err")));

  std::atomic<bool> streamOn{streaming};
  std::atomic<uint64_t> framesSent{0};
  std::thread streamer;
  if (streaming) {
    if (!WaitForOpenFile(floor->Pid(), floorPty.SlavePath(), 10s)) Fail("bare_reader did not open");
    streamer = std::thread([&] {
      Clock::time_point next = Clock::now();
      for (uint64_t index = 0; streamOn; ++index) {
        uint8_t frame[5];
        Frame(steady ? 1234 : CycledGrams(index), frame);
        for (int b = 0; b < 5; ++b) {
          next += ByteTime;
          SleepUntil(next);
          WriteAll(displayPty.Master(), &frame[b], 1);
          WriteAll(floorPty.Master(), &frame[b], 1);
        }
        ++framesSent;
      }
    });
  }

  std::this_thread::sleep_for(3s);  // both settle: first paint, fonts, caches
  Note("load before measuring: %s", LoadAverage().c_str());
  ProcessWatch displayWatch(display.Pid()), floorWatch(floor->Pid());
  const uint64_t framesBefore = framesSent;
  int backlog = 0;
  const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
  Clock::time_point nextSample = Clock::now();
  for (int tick = 1; Clock::now() < end; ++tick) {
    nextSample += 50ms;
    SleepUntil(nextSample);
    backlog = std::max(backlog, displayPty.Unread());
    if (tick % 20 == 0) {
      displayWatch.Sample();
      floorWatch.Sample();
    }
  }
  displayWatch.Sample();
  floorWatch.Sample();
  const uint64_t frames = framesSent - framesBefore;
  streamOn = false;
  if (streamer.joinable()) streamer.join();
  if (!display.Running()) Fail("scale-display ended during the measurement");
  Note("load after measuring: %s", LoadAverage().c_str());

  Report(scenario, "display", displayWatch);
  Report(scenario, "floor", floorWatch);
  if (streaming) {
    Result("cpu." + scenario + ".frames_per_s", frames / displayWatch.Elapsed());
    // Bytes sent and not yet read by the display, at worst: more than a
    // frame means its reading fell behind the stream for a while.
    Result("cpu." + scenario + ".backlog_max_bytes", backlog);
    Note("%s: %llu frames, most bytes left unread %d", scenario.c_str(),
         static_cast<unsigned long long>(frames), backlog);
  }
  display.Stop();
  floor->Stop();
  return 0;
}
