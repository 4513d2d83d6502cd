// What the serial link reports to the trace, on a pseudo-terminal.
#include <gtest/gtest.h>

#include <thread>

#include "PseudoTerminal.h"
#include "base/Trace.h"
#include "links/SerialLink.h"
#include "support/EngineState.h"
#include "support/TraceLines.h"

namespace scale {
namespace {

using namespace std::chrono_literals;

constexpr uint8_t Port = 7;

TEST(TraceSerialLinkTest, BytesOfBothDirectionsAreTracedWithAnswersGathered) {
  test::OverrideFolder overrides;
  test::PseudoTerminal pty;
  // The port number must lead to the pseudo-terminal before ComOpen looks it up.
  overrides.PointPort(Port, pty.SlavePath());
  ASSERT_TRUE(ComOpen(Port, 4800, ParityEven, 8, 1));
  testing::TempDir dir;
  const std::string path = dir.File("trace.txt");
  ASSERT_TRUE(StartTrace(path));

  // A poll and its answer, twice; then a byte that was not written.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(ComWrite(0x4A));
    ASSERT_EQ(pty.Receive(500ms), std::optional<uint8_t>(0x4A));
    for (const uint8_t byte : {0x00, 0x01, 0xD2, 0x04, 0x00}) pty.Send(byte);
    uint8_t byte = 0;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(ComRead(byte)) << i;
    // The wait outlasts TraceBurstGap, so the bytes received so far count as a finished burst.
    // After the second round this keeps 7F off the line of the five bytes before it.
    std::this_thread::sleep_for(TraceBurstGap + 20ms);
  }
  pty.Send(0x7F);
  uint8_t byte = 0;
  ASSERT_TRUE(ComRead(byte));
  EXPECT_FALSE(ComRead(byte)) << "nothing more came";
  ComClose();
  // The port is closed but the trace still runs, so a line for 55 would show if the failed write
  // were traced.
  EXPECT_FALSE(ComWrite(0x55));
  StopTrace();

  const std::vector<std::string> bodies = testing::TraceBodies(path);
  const std::vector<std::string> expected{"COM > 4A", "COM < 00 01 D2 04 00",
                                          "COM > 4A", "COM < 00 01 D2 04 00",
                                          "COM < 7F"};
  // Two lines come before the expected ones and one after, which makes 8 for the 5 expected. Those
  // three are counted here, but their text is not compared.
  ASSERT_EQ(bodies.size(), expected.size() + 3) << ::testing::PrintToString(bodies);
  EXPECT_EQ(std::vector<std::string>(bodies.begin() + 2, bodies.end() - 1), expected);
}

}  // namespace
}  // namespace scale
