#include "engine/Commands.h"

#include <gtest/gtest.h>

#include "engine/EngineState.h"
#include "engine/MainWindowFields.h"
#include "engine/serial/SerialProtocols.h"
#include "links/SerialLink.h"

namespace scale {
namespace {

// One rule for the window's buttons and every interface: a command goes out
// to a connected serial scale whose protocol takes commands, else it is
// refused with the reason; a second one meets the one still pending.
TEST(CommandsTest, CommandsGoOutOnlyToAScaleThatTakesThemAndSayWhatTheyMet) {
  const struct {
    const char* name;
    bool connected;
    uint8_t port;
    int32_t protocol;
    const char* whyNot;
  } cases[] = {
      {"off", false, 7, 1, "the display is not connected to a scale"},
      {"network scale", true, EthernetPortNo, 1, "network scales take no zero or tare command"},
      {"table scale, polled", true, 7, 1, ""},
      {"table scale sending frames", true, 7, 2, "scales of protocol 2 take no zero or tare command"},
      {"platform", true, 7, 3, ""},
      {"laboratory scale", true, 7, 4, "scales of protocol 4 take no zero or tare command"},
      {"no protocol yet", true, 7, 0, "scales of protocol 0 take no zero or tare command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemakeEngine();
    SlaceDlg().Connected = c.connected;
    SlaceDlg().PortNo = c.port;
    Engine().Protocol = c.protocol;
    const CommandOutcome zero = SendCommand(ZeroCommand);
    EXPECT_EQ(zero.whyNot, c.whyNot);
    EXPECT_EQ(zero.pending, "");
    if (!zero.whyNot.empty()) {
      EXPECT_EQ(SlaceDlg().Command, 0) << "nothing goes out";
      continue;
    }
    EXPECT_EQ(SlaceDlg().Command, ZeroCommand);
    EXPECT_EQ(SendCommand(TareCommand).pending, "zero") << "the tare takes the zero's place";
    EXPECT_EQ(SendCommand(TareCommand).pending, "tare");
    EXPECT_EQ(SlaceDlg().Command, TareCommand);
  }
  SlaceDlg().Connected = false;
  RemakeEngine();
}

}  // namespace
}  // namespace scale
