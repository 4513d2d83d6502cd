// A close from another thread while the exchange thread is inside a read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

#include "PseudoTerminal.h"
#include "links/SerialLink.h"

namespace scale {
namespace {

using namespace std::chrono_literals;
using test::MillisecondsOf;

TEST(CloseDuringRead, ReadEndsPromptlyAndNeverTouchesAReusedDescriptor) {
  test::OverrideFolder overrides;
  test::PseudoTerminal pty;
  overrides.PointPort(7, pty.SlavePath());
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> delayMs(0, 30);

  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(ComOpen(7, 4800, ParityEven, 8, 1));
    std::atomic<bool> got{false};
    std::atomic<int64_t> tookMs{0};
    std::thread reader([&] {
      uint8_t byte = 0;
      tookMs = MillisecondsOf([&] { got = ComRead(byte); });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
    // The close wakes the read instead of waiting out its time-out.
    EXPECT_LT(MillisecondsOf([] { ComClose(); }), 50);
    // The numbers the port used are free now: a pipe takes them, with a byte
    // that a read on a stale descriptor would steal.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const uint8_t bait = 0x42;
    ASSERT_EQ(write(fds[1], &bait, 1), 1);
    reader.join();

    EXPECT_FALSE(got);
    // Cut short by the close (at most 30 ms in), or, when the close came
    // first, the pause of a read on no port; a read left to its time-out
    // would take 200 ms.
    EXPECT_LT(tookMs, 170);
    uint8_t left = 0;
    EXPECT_EQ(read(fds[0], &left, 1), 1);
    EXPECT_EQ(left, bait);
    close(fds[0]);
    close(fds[1]);
  }
}

TEST(CloseDuringRead, OpensAndClosesAmidBusyReadsAndWritesKeepTheLinkSound) {
  // One thread reads and writes without pause while another opens and
  // closes: no call may hang, every open must find the port free again (a
  // descriptor left behind would keep its lock), and the link must work after.
  test::OverrideFolder overrides;
  test::PseudoTerminal pty;
  overrides.PointPort(7, pty.SlavePath());
  std::atomic<bool> stop{false};
  std::atomic<int> passes{0};
  std::thread exchange([&] {
    uint8_t byte = 0;
    while (!stop) {
      ComRead(byte);
      ComWrite(0x4A);
      ++passes;
    }
  });
  for (int round = 0; round < 40; ++round) {
    EXPECT_TRUE(ComOpen(7, 4800, ParityEven, 8, 1)) << "round " << round;
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 7));
    ComClose();
  }
  stop = true;
  exchange.join();
  EXPECT_GT(passes, 0);
  EXPECT_EQ(test::DescriptorsOn(pty.SlavePath()), 0);

  ASSERT_TRUE(ComOpen(7, 4800, ParityEven, 8, 1));
  pty.Send(0x33);
  uint8_t byte = 0;
  EXPECT_TRUE(ComRead(byte));
  EXPECT_EQ(byte, 0x33);
  ComClose();
}

}  // namespace
}  // namespace scale
