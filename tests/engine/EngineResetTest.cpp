/*
 * Dirties the engine's shared state, resets it and compares each value with its start value. The
 * state is global to the process, so a value the reset misses would leak into whichever test runs
 * next. A field added to the reset belongs in both halves here: without a changed value in the
 * first, the check in the second proves nothing.
 */
#include <gtest/gtest.h>

#include "base/SettingKeys.h"
#include "engine/EngineReset.h"
#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "engine/network/Discovery.h"
#include "links/NetLink.h"

namespace scale {
namespace {

// Every field of the window, the protocol cycle and the network link moved
// off its start value; a reset must bring each one back, so that no test
// inherits another's state.
TEST(EngineResetTest, PutsTheWindowTheProtocolCycleAndTheNetworkLinkBackAsAtStart) {
  // Gives a known start whatever ran before in this process.
  ResetEngine();
  MainWindowFields& window = SlaceDlg();
  window.PortNo = 3;
  window.Connected = true;
  window.UseSavedProtocol = true;
  window.FullScreen = true;
  window.LabelOff = true;
  window.Command = 13;  // tare
  window.EmulKey = 4;
  window.KeyPause = DefaultKeyPauseMs + 30;
  window.EDisplayOn = 1;
  window.EDisplayTop = 100;
  window.EDisplayLeft = -10;
  window.TrayIconVisible = true;
  window.ScaleListVisible = true;

  Protocol = 3;
  HoldProtocol = true;
  FirstPass = true;
  PollTimer = 1;
  SilenceTimer = 2;
  NetTimer = 3;
  ProtocolTimer = 4;

  NetPort = 0;  // a port of the system's choice
  ASSERT_TRUE(NetOpen());
  // Set only once the socket is open, since NetOpen was to use port 0. One above the default makes
  // sure that the later comparison with the default sees a real change.
  NetPort = setting::IpPort.Default + 1;
  NetPortBound = true;
  SelectedAddress = 0x7F000002;
  LearnScale(0x7F000002, DeviceTypeRegistrar);
  LearnScale(0x7F000003, DeviceTypePrinting);
  ListedCount = 2;

  ResetEngine();

  EXPECT_EQ(window.ExchangeThread, nullptr);
  EXPECT_EQ(window.PortNo, 0);
  EXPECT_FALSE(window.Connected);
  EXPECT_FALSE(window.UseSavedProtocol);
  EXPECT_FALSE(window.FullScreen);
  EXPECT_FALSE(window.LabelOff);
  EXPECT_EQ(window.Command, 0);
  EXPECT_EQ(window.EmulKey, 0);
  EXPECT_EQ(window.KeyPause, DefaultKeyPauseMs);
  EXPECT_EQ(window.EDisplayOn, 0);
  EXPECT_EQ(window.EDisplayTop, 0);
  EXPECT_EQ(window.EDisplayLeft, 0);
  EXPECT_FALSE(window.TrayIconVisible);
  EXPECT_FALSE(window.ScaleListVisible);

  EXPECT_EQ(Protocol, 0);
  EXPECT_FALSE(HoldProtocol);
  EXPECT_FALSE(FirstPass);
  EXPECT_EQ(PollTimer, 0);
  EXPECT_EQ(SilenceTimer, 0);
  EXPECT_EQ(NetTimer, 0);
  EXPECT_EQ(ProtocolTimer, 0);

  EXPECT_EQ(NetPort, setting::IpPort.Default);
  EXPECT_FALSE(NetPortBound);
  EXPECT_EQ(SelectedAddress, 0u);
  EXPECT_EQ(ScaleCount(), 0);
  // The slot is read although the count is 0: the learned address itself must go, not just the
  // number of entries.
  EXPECT_EQ(ScaleSlot(0).Address, 0u);
  EXPECT_TRUE(ScaleTableCopy().empty());
  EXPECT_FALSE(NetIsOpen());
  EXPECT_FALSE(TcpIsOpen());
  EXPECT_TRUE(NetPortBindFailure().Step.empty());
  EXPECT_EQ(ListedCount, 0);
}

}  // namespace
}  // namespace scale
