/*
 * Acts as the user of the scale list, who clicks a line, leaves the port field or presses the list
 * button, and checks the front end calls, the saved settings and the state of the links. Real
 * sockets on loopback addresses play the scales. A click leads from the line to SelectedAddress
 * and the saved IP_Addr, and then on by device type: type 1 depends on the UDP port, type 2 gets a
 * TCP stream, and type 7 gets neither. The table of answered scales and the list on screen are
 * separate, so reopening the socket empties the table while the list keeps its lines.
 */
#include "engine/network/ScaleListPanel.h"

#include <gtest/gtest.h>

#include "base/Settings.h"
#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "engine/PanelState.h"
#include "engine/Publication.h"
#include "engine/WeighingOutput.h"
#include "engine/network/Discovery.h"
#include "engine/network/Packets.h"
#include "links/LinkFailure.h"
#include "links/NetLink.h"
#include "network/Loopback.h"
#include "support/EngineState.h"
#include "support/RecordingFrontEnd.h"

namespace scale {
namespace {

using namespace testing;

class ScaleListPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetNetworkState();
    // A settings file in a temporary directory keeps the tests away from real settings and starts
    // without saved values.
    SetSettingsFileName(settings.File("scale.ini"));
    ShowNetControls(true);  // the list is on screen, as switching on shows it
  }
  void TearDown() override {
    // The callback may refer to local variables of the test that set it, so it must not stay
    // behind.
    SetPortEditCommit(nullptr);
    ResetNetworkState();
  }

  // Scales .2 (printing), .3 (registrar), .4 (type 7), listed.
  void ListThreeScales() {
    // The order matters: the socket must be open to receive the answers, the answers fill the
    // table, and UpdateScaleList brings the table to the screen. Arming the output and clearing
    // the recorder come last, so that a test sees just the effects of its own click.
    ASSERT_TRUE(NetOpen());
    AnswerDiscovery({{2, 1}, {3, 2}, {4, 7}});
    UpdateScaleList();
    ASSERT_EQ(ScaleListCopy().size(), 3u);
    OutputArmed = true;
    frontEnd.Clear();
  }

  TempDir settings;
  RecordingFrontEnd frontEnd;
};

TEST_F(ScaleListPanelTest, ChoosingARegistrarConnectsToIt) {
  ListThreeScales();
  // Has to listen before the click, because choosing a registrar connects at once.
  TcpRegistrar registrar(3);
  ListBox_IP_AddrClick(1);
  EXPECT_FALSE(OutputArmed);
  EXPECT_EQ(SelectedAddress, LoopbackAddress(3));
  EXPECT_EQ(frontEnd.Calls(),
            (std::vector<std::string>{"MoveFocusOut", "SpeedButton_PRT=127 . 000 . 000 . 003  - Reg",
                                      "ShowStatus=0x00", "Panel_Scale=Нет связи"}));
  EXPECT_TRUE(TcpIsOpen());
  EXPECT_TRUE(registrar.Accept());
  // The default 0 differs from the address, so a missing entry would fail here.
  EXPECT_EQ(ReadSetting("Base", "IP_Addr", 0), static_cast<int32_t>(LoopbackAddress(3)));

  // Another choice closes that stream.
  ListBox_IP_AddrClick(0);
  EXPECT_FALSE(TcpIsOpen());
  EXPECT_EQ(ReadSetting("Base", "IP_Addr", 0), static_cast<int32_t>(LoopbackAddress(2)));
}

TEST_F(ScaleListPanelTest, ChoosingAPrintingScaleWarnsWhenItsPortIsHeldElsewhere) {
  // First the normal case as a contrast: the port is bound, so the same click gives no message.
  ListThreeScales();
  ListBox_IP_AddrClick(0);
  EXPECT_EQ(frontEnd.Calls(),
            (std::vector<std::string>{"MoveFocusOut", "SpeedButton_PRT=127 . 000 . 000 . 002  - LBX",
                                      "ShowStatus=0x00", "Panel_Scale=Нет данных"}));

  // Another program holds the port: the socket falls back to a port of the
  // system's choice, which the holder learns from the discovery request.
  ResetNetworkState();
  ShowNetControls(true);
  // Takes the port on address .9 before NetOpen, which forces the fallback. Broadcasts are sent to
  // .9 as well, so the holder gets the discovery request.
  UdpScale holder(9, static_cast<uint16_t>(NetPort));
  SetBroadcastAddress(LoopbackAddress(9));
  ASSERT_TRUE(NetOpen());
  EXPECT_FALSE(NetPortBound);
  const Bytes request = ToBytes(BuildDiscoveryRequest());
  // 8 is the full length of a discovery request.
  ASSERT_EQ(NetBroadcast(request.data(), request.size()), 8);
  uint16_t fallbackPort = 0;
  // The sender's port of the request is the one way for this test to learn where the socket ended
  // up, and the scale's answer must go there to enter the table.
  ASSERT_EQ(holder.Receive(1s, &fallbackPort), request);
  UdpScale printing(2);
  printing.Send(ToBytes(BuildScaleAnswer({1})), fallbackPort);
  HandleWaitingDatagrams();
  UpdateScaleList();
  frontEnd.Clear();

  ListBox_IP_AddrClick(0);
  EXPECT_EQ(frontEnd.Calls(),
            (std::vector<std::string>{
                "MoveFocusOut", "SpeedButton_PRT=127 . 000 . 000 . 002  - LBX", "ShowStatus=0x00",
                "ShowMessage=Нет соединения: Порт " + std::to_string(NetPort) +
                    " для LBX на этом компьютере не доступен.\n"
                    "Настройте весы и компьютер на другой порт. [" +
                    DescribeLinkFailure(NetPortBindFailure()) + "]",
                "Panel_Scale=Нет данных"}));
  // The text searched for says that another program holds the port.
  EXPECT_NE(DescribeLinkFailure(NetPortBindFailure()).find("занят другой программой"),
            std::string::npos)
      << "the detail names the cause";
  // The choice is made and saved all the same.
  EXPECT_EQ(SelectedAddress, LoopbackAddress(2));
  EXPECT_EQ(ReadSetting("Base", "IP_Addr", 0), static_cast<int32_t>(LoopbackAddress(2)));
  EXPECT_FALSE(TcpIsOpen());
}

// Type 7 gets its caption on the button and a cleared status, but no panel text and no connection.
TEST_F(ScaleListPanelTest, OtherDeviceTypesAreChosenAndSavedOnly) {
  ListThreeScales();
  ListBox_IP_AddrClick(2);
  EXPECT_EQ(SelectedAddress, LoopbackAddress(4));
  EXPECT_EQ(frontEnd.Calls(),
            (std::vector<std::string>{"MoveFocusOut", "SpeedButton_PRT=127 . 000 . 000 . 004  - Type 7",
                                      "ShowStatus=0x00"}));
  EXPECT_FALSE(TcpIsOpen());
  EXPECT_EQ(ReadSetting("Base", "IP_Addr", 0), static_cast<int32_t>(LoopbackAddress(4)));
}

TEST_F(ScaleListPanelTest, ClickWithoutAValidItemOnlyMovesTheFocusAndDisarms) {
  ListThreeScales();
  // A valid choice made beforehand shows that a bad index leaves it alone. With three lines, 3 is
  // the first index past the end.
  SelectedAddress = LoopbackAddress(3);
  for (int32_t index : {-1, -7, 3, 10}) {
    SCOPED_TRACE(index);
    frontEnd.Clear();
    OutputArmed = true;
    ListBox_IP_AddrClick(index);
    EXPECT_FALSE(OutputArmed);
    EXPECT_EQ(frontEnd.Calls(), std::vector<std::string>{"MoveFocusOut"});
    EXPECT_EQ(SelectedAddress, LoopbackAddress(3));
    // The unusual default -5 tells a missing entry from a saved one: getting it back means that
    // nothing was written.
    EXPECT_EQ(ReadSetting("Base", "IP_Addr", -5), -5);
  }
}

// The list still shows the scales of a table that started again (a new
// port): a line chosen there chooses its scale, which is awaited until it
// answers, and then taken.
TEST_F(ScaleListPanelTest, StaleItemOfAClearedTableChoosesItsScaleOnceItAnswers) {
  ListThreeScales();
  // Closing and reopening empties the table, but the list still shows the three lines.
  NetClose();
  ASSERT_TRUE(NetOpen());
  TcpRegistrar registrar(3);
  ListBox_IP_AddrClick(1);
  EXPECT_EQ(SelectedAddress, LoopbackAddress(3));
  // The registrar is already listening, so the closed stream shows that the click itself waits for
  // a discovery answer.
  EXPECT_FALSE(TcpIsOpen());
  EXPECT_EQ(frontEnd.Calls(),
            (std::vector<std::string>{"MoveFocusOut", "SpeedButton_PRT=127 . 000 . 000 . 003  - Reg",
                                      "ShowStatus=0x00", "Panel_Scale=Нет данных"}));
  EXPECT_EQ(ReadSetting("Base", "IP_Addr", -5), static_cast<int32_t>(LoopbackAddress(3)));

  // The answer from .3 completes the earlier choice without another click: the stream opens and
  // the panel changes from no data to no connection.
  AnswerDiscovery({{4, 7}, {3, 2}});
  EXPECT_EQ(CaptionCopy(Control::Panel_Scale), "Нет связи");
  EXPECT_TRUE(TcpIsOpen());
  EXPECT_TRUE(registrar.Accept());
}

TEST_F(ScaleListPanelTest, NewPortIsSavedAndTheSocketReopenedOnIt) {
  ListThreeScales();
  const int32_t before = NetPort;
  const int32_t next = FreeUdpPort();
  Edit_UDP_PortExit(std::to_string(before));
  EXPECT_EQ(ScaleCount(), 3);  // unchanged: nothing done
  EXPECT_EQ(ReadSetting("Base", "IP_Port", -5), -5);

  // Reading skips the leading space and stops at the x, so the number between them is taken.
  Edit_UDP_PortExit(" " + std::to_string(next) + "x");
  EXPECT_EQ(NetPort, next);
  EXPECT_EQ(ReadSetting("Base", "IP_Port", -5), next);
  EXPECT_TRUE(NetIsOpen());
  EXPECT_TRUE(NetPortBound);
  // Scales found through the old port no longer count as answered.
  EXPECT_EQ(ScaleCount(), 0);
  // The list and the choice stay until the next answer.
  EXPECT_EQ(ScaleListCopy().size(), 3u);

  // The socket now listens on the new port.
  UdpScale scale(5);
  scale.Send(ToBytes(BuildScaleAnswer({1})));
  HandleWaitingDatagrams();
  EXPECT_EQ(ScaleCount(), 1);
}

TEST_F(ScaleListPanelTest, PortTextIsReadAsANumberWithoutRangeCheck) {
  struct Case {
    const char* text;
    int32_t port;
  };
  // Text without a number gives 0. 4294967297 is 2^32 + 1, and its low 32 bits leave 1.
  const Case cases[] = {
      {"", 0}, {"abc", 0}, {"  +4464", 4464}, {"-1", -1}, {"4294967297", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // None of the cases expects 12345, so a port left unchanged cannot pass, nor is the edit
    // skipped as unchanged.
    NetPort = 12345;
    Edit_UDP_PortExit(c.text);
    EXPECT_EQ(NetPort, c.port);
    EXPECT_EQ(ReadSetting("Base", "IP_Port", -5), c.port);
    EXPECT_TRUE(NetIsOpen());  // on a port of the system's choice, if need be
  }
}

// The request goes out on the port in force; a port being edited is
// committed after it.
TEST_F(ScaleListPanelTest, ListButtonBroadcastsOnTheOldPortThenCommitsTheNewOne) {
  const int32_t oldPort = NetPort;
  const int32_t newPort = FreeUdpPort();
  SetBroadcastAddress(LoopbackAddress(9));
  UdpScale scale(9, static_cast<uint16_t>(oldPort));
  bool requestCameFirst = false;
  // Runs in the middle of the click, in place of the port field. The request must already be
  // waiting on the old port at that moment; if the commit came first, Receive would time out and
  // the flag would stay false.
  SetPortEditCommit([&] {
    requestCameFirst = scale.Receive(500ms) == ToBytes(BuildDiscoveryRequest());
    Edit_UDP_PortExit(std::to_string(newPort));
  });
  // The button must open the socket itself before it can broadcast.
  ASSERT_FALSE(NetIsOpen());
  SpeedButton_IP_AddrClick();
  EXPECT_TRUE(requestCameFirst);
  EXPECT_EQ(NetPort, newPort);
  EXPECT_EQ(ReadSetting("Base", "IP_Port", -5), newPort);
  EXPECT_TRUE(NetIsOpen());
}

}  // namespace
}  // namespace scale
