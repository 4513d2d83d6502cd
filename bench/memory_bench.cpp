// Resident size of scale-display as a user runs it (offscreen window,
// --settings DIR with COM7 pinned to a pseudo-terminal, its own network
// namespace), connected to a protocol-2 scale whose frames come back to
// back as fast as the display takes them (a pseudo-terminal has no baud
// rate), beside a bare Qt window of as many widgets. VmRSS is read once the
// display has caught up (nothing unread on the line, its threads idle)
// after 1,000 and after 100,000 frames; VmHWM is the peak on the way.
// Then scale-display --headless connected to a scale that sends nothing,
// beside a bare reader of a line: VmRSS once the silent scale is noticed.
//   memory_bench [--frames N]
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/Bench.h"

namespace {

using namespace bench;
using namespace std::chrono_literals;

Child::Options WindowOptions(const std::string& logFile) {
  Child::Options options;
  options.environment = {"QT_QPA_PLATFORM=offscreen", "LC_ALL=ru_RU.UTF-8"};
  options.stderrFile = logFile;
  return options;
}

// Until everything sent was read and the process used under 2 ms of CPU in
// 300 ms (its queued effects carried out); false after the limit.
bool WaitUntilCaughtUp(const Pty& pty, pid_t pid, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (pty.Unread() != 0) {
      std::this_thread::sleep_for(20ms);
      continue;
    }
    ProcessWatch watch(pid);
    std::this_thread::sleep_for(300ms);
    watch.Sample();
    if (watch.CpuSeconds() < 0.002 && pty.Unread() == 0) return true;
  }
  return false;
}

// Connected (its port open), and past the few seconds after which a silent
// scale is shown as such.
void HeadlessSilentScale(const std::string& build) {
  TempFolder home;
  Pty silent, line;
  WriteDisplaySettings(home.Path(), silent.SlavePath(), {{"COM_Port", 7}, {"COM_Protocol", 2}});
  Child::Options options;
  options.environment = {"LC_ALL=ru_RU.UTF-8"};
  options.stderrFile = home.File("headless.err");
  Child display(InPrivateNetwork({build + "/scale-display", "--headless", "--settings", home.Path()}),
                options);
  Child reader({build + "/bare_reader", line.SlavePath()}, Child::Options{});
  if (!WaitForOpenFile(display.Pid(), silent.SlavePath(), 30s))
    Fail("scale-display --headless did not open its port");
  std::this_thread::sleep_for(5s);
  if (!display.Running()) Fail("scale-display --headless ended");
  const long rss = StatusKb(display.Pid(), "VmRSS");
  const long floor = StatusKb(reader.Pid(), "VmRSS");
  Note("headless, silent scale: VmRSS %ld kB; bare reader %ld kB", rss, floor);
  Result("memory.headless_silent_rss_mb", rss / 1024.0);
  Result("memory.bare_reader_rss_mb", floor / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  long total = 100000;
  for (int i = 1; i + 1 < argc; i += 2)
    if (!std::strcmp(argv[i], "--frames")) total = std::atol(argv[i + 1]);
  const long first = 1000;

  TempFolder home;
  Pty pty;
  WriteDisplaySettings(home.Path(), pty.SlavePath(), {{"COM_Port", 7}, {"COM_Protocol", 2}});
  const std::string build = BuildDir();
  Child display(InPrivateNetwork({build + "/scale-display", "--settings", home.Path()}),
                WindowOptions(home.File("display.err")));
  Child bare(InPrivateNetwork({build + "/bare_window"}), WindowOptions(home.File("bare.err")));
  if (!WaitForOpenFile(display.Pid(), pty.SlavePath(), 30s))
    Fail("scale-display did not open its port");

  // Chunks of 50 frames; a write blocks while the line's buffer is full.
  long sent = 0;
  const auto sendUpTo = [&](long count) {
    std::vector<uint8_t> chunk;
    while (sent < count) {
      chunk.clear();
      for (int i = 0; i < 50 && sent < count; ++i, ++sent) {
        uint8_t frame[5];
        Frame(CycledGrams(static_cast<uint64_t>(sent)), frame);
        chunk.insert(chunk.end(), frame, frame + 5);
      }
      if (!WriteAll(pty.Master(), chunk.data(), chunk.size())) Fail("write to the line failed");
    }
  };

  Note("load before: %s", LoadAverage().c_str());
  sendUpTo(first);
  if (!WaitUntilCaughtUp(pty, display.Pid(), 30s)) Fail("the display did not catch up");
  const long rssFirst = StatusKb(display.Pid(), "VmRSS");
  const long bareRss = StatusKb(bare.Pid(), "VmRSS");
  const Clock::time_point start = Clock::now();
  sendUpTo(total);
  const double sending = Seconds(Clock::now() - start);
  if (!WaitUntilCaughtUp(pty, display.Pid(), 120s)) Fail("the display did not catch up");
  const double caughtUp = Seconds(Clock::now() - start);
  const long rssLast = StatusKb(display.Pid(), "VmRSS");
  const long peak = StatusKb(display.Pid(), "VmHWM");
  const long bareRssLast = StatusKb(bare.Pid(), "VmRSS");
  if (!display.Running()) Fail("scale-display ended");
  Note("load after: %s", LoadAverage().c_str());
  Note("VmRSS after %ld frames %ld kB, after %ld frames %ld kB (peak %ld kB); bare window %ld kB "
       "then %ld kB; %ld frames taken in %.1f s, all carried out after %.1f s",
       first, rssFirst, total, rssLast, peak, bareRss, bareRssLast, total - first, sending,
       caughtUp);
  Result("memory.display_rss_mb", rssLast / 1024.0);
  Result("memory.display_rss_first_mb", rssFirst / 1024.0);
  Result("memory.display_peak_mb", peak / 1024.0);
  Result("memory.bare_rss_mb", bareRssLast / 1024.0);
  Result("memory.growth_mb", (rssLast - rssFirst) / 1024.0);
  Result("memory.bare_growth_mb", (bareRssLast - bareRss) / 1024.0);
  Result("memory.frames_per_s", (total - first) / caughtUp);
  HeadlessSilentScale(build);
  return 0;
}
