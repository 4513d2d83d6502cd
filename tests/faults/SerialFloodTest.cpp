#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <thread>

#include "faults/JunkFiles.h"
#include "support/ProcessFigures.h"
#include "support/IsolatedNetwork.h"
#include "support/Station.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

// A pseudo-terminal the test holds the master side of, playing the scale.
class ScaleLine {
 public:
  ScaleLine() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0)
      if (const char* name = ptsname(master_)) path_ = name;
  }
  ~ScaleLine() {
    StopFlood();
    if (master_ >= 0) close(master_);
  }
  const std::string& Path() const { return path_; }

  // Writes junk as fast as the line takes it, on a thread, until stopped.
  void StartFlood() {
    flooding_ = true;
    flood_ = std::thread([this] {
      const std::string junk = RandomBytes(64 * 1024, 21);
      size_t at = 0;
      while (flooding_) {
        pollfd room{master_, POLLOUT, 0};
        if (poll(&room, 1, 50) <= 0) continue;
        const ssize_t wrote = write(master_, junk.data() + at, junk.size() - at);
        if (wrote <= 0) continue;
        written_ += static_cast<size_t>(wrote);
        at = (at + static_cast<size_t>(wrote)) % junk.size();
      }
    });
  }
  void StopFlood() {
    flooding_ = false;
    if (flood_.joinable()) flood_.join();
  }
  size_t Written() const { return written_; }

  // One frame of a protocol 2 scale: 55 AA, grams low and high, sign.
  bool SendFrame(uint16_t grams) {
    const uint8_t frame[] = {0x55, 0xAA, static_cast<uint8_t>(grams & 0xFF),
                             static_cast<uint8_t>(grams >> 8), 0};
    return write(master_, frame, sizeof frame) == static_cast<ssize_t>(sizeof frame);
  }

 private:
  int master_ = -1;
  std::string path_;
  std::thread flood_;
  std::atomic<bool> flooding_{false};
  std::atomic<size_t> written_{0};
};

// Junk comes faster than the display reads it, for twelve seconds: its memory
// stays where it was, a scale sending well-formed frames afterwards is
// shown, and SIGTERM in the middle of a flood ends it at once.
TEST(SerialFloodTest, FloodOfJunkLeavesMemoryAndReadingAsTheyWere) {
  REQUIRE_ISOLATED_NETWORK();
  ScaleLine line;
  ASSERT_FALSE(line.Path().empty());
  Station station;
  station.Set("COM_Port", 7);
  station.Set("COM_Protocol", 2);  // a scale that sends by itself, held at start
  station.PointPortAt(7, line.Path());
  ChildProcess display = station.Start();
  ASSERT_TRUE(display.WaitForLine("SpeedButton_PRT\tНастольные весы серии DQ-E (протокол N3)", 10s))
      << display.Stderr();
  ASSERT_TRUE(line.SendFrame(500));
  ASSERT_TRUE(display.WaitForLine("Panel_Scale\t0,500 kg", 5s)) << display.Stderr();

  const long rssBefore = ResidentKbOf(display.Pid());
  ASSERT_GT(rssBefore, 0);
  const CpuMeter cpu(display.Pid());
  line.StartFlood();
  long rssMost = rssBefore;
  while (cpu.Elapsed() < 12s) {
    display.ReadLine(500ms);
    rssMost = std::max(rssMost, ResidentKbOf(display.Pid()));
  }
  line.StopFlood();
  std::cout << "[ figures  ] " << line.Written() << " bytes taken in " << cpu.Elapsed().count()
            << " ms; display CPU " << cpu.Used().count() << " ms, VmRSS " << rssBefore
            << " kB before, at most " << rssMost << " kB during\n";
  if (ResidentSizeShowsMemoryKept) {
    EXPECT_LT(rssMost - rssBefore, 4096) << "kB more during the flood";
  }
  EXPECT_GT(line.Written(), 64u * 1024) << "the flood did not flow";

  // Frames back to back, about as fast as a 19200-baud line: an out-of-step
  // stream is picked up when the 1024-byte receive buffer starts over at a
  // frame's start, which takes at most five turns of it (a few seconds here).
  const auto framesFrom = std::chrono::steady_clock::now();
  std::atomic<bool> shown{false};
  std::thread frames([&] {
    while (!shown && std::chrono::steady_clock::now() - framesFrom < 25s) {
      line.SendFrame(1234);
      std::this_thread::sleep_for(2ms);
    }
  });
  shown = display.WaitForLine("Panel_Scale\t1,234 kg", 20s);
  const bool wasShown = shown;
  shown = true;
  frames.join();
  EXPECT_TRUE(wasShown) << display.Stderr();
  std::cout << "[ figures  ] a frame shown "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - framesFrom).count()
            << " ms after the flood\n";

  line.StartFlood();
  std::this_thread::sleep_for(2s);
  const auto stopFrom = std::chrono::steady_clock::now();
  EXPECT_EQ(display.Stop(SIGTERM, 5s), 0) << display.Stderr();
  const auto stopTook = std::chrono::steady_clock::now() - stopFrom;
  line.StopFlood();
  EXPECT_LT(stopTook, 3s) << "slow to stop during a flood";
}

}  // namespace
}  // namespace scale::testing
