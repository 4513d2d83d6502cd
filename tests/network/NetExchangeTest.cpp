#include <gtest/gtest.h>

#include "base/Clock.h"
#include "base/Format.h"
#include "base/Settings.h"
#include "engine/WeighingRules.h"
#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "engine/PanelState.h"
#include "engine/Publication.h"
#include "engine/network/Discovery.h"
#include "engine/network/NetReading.h"
#include "engine/network/NetSteps.h"
#include "engine/network/Packets.h"
#include "engine/network/ScaleListPanel.h"
#include "links/NetLink.h"
#include "network/Loopback.h"
#include "support/EngineState.h"
#include "support/RecordingFrontEnd.h"

namespace scale {
namespace {

using namespace testing;

// Passes of the network exchange against scales on loopback: .2 is a
// printing scale, .3 a registrar, both listed. The clock is driven.
class NetExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetNetworkState();
    UseDisplayLocale("ru_RU.UTF-8");
    SetSettingsFileName(settings.File("scale.ini"));
    ShowNetControls(true);  // the list is on screen, as switching on shows it
    DriveClock(1000);
    NetTimer = TimerNew(500);
    ASSERT_TRUE(NetOpen());
    registrar = std::make_unique<TcpRegistrar>(3);
    printing.Send(ToBytes(BuildScaleAnswer({1})));
    NetExchange();
    registrarEnd.Send(ToBytes(BuildScaleAnswer({2})));
    NetExchange();
    ASSERT_EQ(ScaleListCopy().size(), 2u);
  }
  void TearDown() override {
    ResetNetworkState();
    ReleaseClock();
    UseDisplayLocale("C");
  }

  void ChooseRegistrar() {
    ListBox_IP_AddrClick(1);
    ASSERT_TRUE(registrar->Accept());
    frontEnd.Clear();
  }

  // The next poll request the registrar receives, if one comes.
  std::optional<uint8_t> PollReceived() {
    const Bytes request = registrar->Receive(PollRequestSize, 200ms);
    return ParsePollRequest(request.data(), request.size());
  }

  // Runs passes until the panel shows the text, at most about a second.
  bool PassesUntilPanelShows(const std::string& text) {
    for (int pass = 0; pass < 10; ++pass) {
      NetExchange();
      if (CaptionCopy(Control::Panel_Scale) == text) return true;
    }
    return false;
  }

  TempDir settings;
  RecordingFrontEnd frontEnd;
  CountingOutput output;
  UdpScale printing{2};
  UdpScale registrarEnd{3};
  std::unique_ptr<TcpRegistrar> registrar;
};

TEST_F(NetExchangeTest, RegistrarIsPolledEvery500MsWithAlternatingCodes) {
  ChooseRegistrar();
  FirstPass = true;
  AdvanceClock(500);
  NetExchange();
  EXPECT_FALSE(PollReceived()) << "never in the first pass";
  FirstPass = false;

  const uint8_t expected[] = {KindPollFirst, KindPollSecond, KindPollFirst};
  for (uint8_t code : expected) {
    NetExchange();
    EXPECT_EQ(PollReceived(), code);
    AdvanceClock(499);
    NetExchange();
    EXPECT_FALSE(PollReceived()) << "before its period ran out";
    AdvanceClock(1);
  }
}

TEST_F(NetExchangeTest, PassUnderWayWhenSwitchedOffOpensNoStreamAgain) {
  ChooseRegistrar();
  AdvanceClock(500);
  // A switch-off that came while the pass had found its poll due: the
  // connection is off and the stream closed, the timer not yet cleared.
  SlaceDlg().Connected = false;
  TcpClose();
  NetPollStep();
  EXPECT_FALSE(TcpIsOpen());
  EXPECT_TRUE(frontEnd.CallsStartingWith("Panel_Scale=Нет связи").empty());
  EXPECT_FALSE(registrar->Accept(200ms)) << "no new connection";
}

TEST_F(NetExchangeTest, ThreadEndingAfterASwitchOffClosesTheStreamItHeld) {
  ChooseRegistrar();
  MainWindowFields& window = SlaceDlg();
  window.ExchangeThread = std::make_unique<TExchangeThread>();
  // The stream open after a switch-off, as a pass leaves it that opened the
  // stream again right after the switch-off closed it.
  ASSERT_TRUE(TcpIsOpen());
  window.Connected = false;
  window.ExchangeThread->Terminate();
  window.ExchangeThread.reset();
  EXPECT_FALSE(TcpIsOpen());
}

TEST_F(NetExchangeTest, AnswersDriveThePanelAndDataDelaysTheNextPoll) {
  ChooseRegistrar();
  AdvanceClock(400);
  registrar->Send(ToBytes(BuildTareAnswer({500, 1})));
  NetExchange();
  EXPECT_EQ(CaptionCopy(Control::Label_Net), "Tare   0,500 kg");
  AdvanceClock(499);
  NetExchange();
  EXPECT_FALSE(PollReceived()) << "500 ms count from the last data";

  registrar->Send(ToBytes(BuildWeightAnswer({1234, 1, 1})));
  ASSERT_TRUE(PassesUntilPanelShows("1,234 kg"));
  EXPECT_EQ(Net.Status, 0x80 | 0x21);
  EXPECT_EQ(KilogramText(ReadingCopy()), "1,234");
  ASSERT_EQ(output.Weighings.size(), 1u);
}

// A packet that comes in pieces is shown once whole; a second packet in the
// same receive is dropped with the rest of it.
TEST_F(NetExchangeTest, StreamPacketsAreGatheredAndOnePerReceiveIsHandled) {
  ChooseRegistrar();
  const Bytes weight = ToBytes(BuildWeightAnswer({2500, 1, 0}));
  registrar->Send(Bytes(weight.begin(), weight.begin() + 9));
  NetExchange();
  EXPECT_TRUE(frontEnd.CallsStartingWith("Panel_Scale").empty());
  registrar->Send(Bytes(weight.begin() + 9, weight.end()));
  ASSERT_TRUE(PassesUntilPanelShows("2,500 kg"));

  Bytes both = ToBytes(BuildWeightAnswer({3000, 1, 0}));
  const Bytes tare = ToBytes(BuildTareAnswer({700, 1}));
  both.insert(both.end(), tare.begin(), tare.end());
  registrar->Send(both);
  ASSERT_TRUE(PassesUntilPanelShows("3,000 kg"));
  for (int pass = 0; pass < 3; ++pass) NetExchange();
  EXPECT_TRUE(frontEnd.CallsStartingWith("Label_Net").empty());
  EXPECT_EQ(Net.Tare, 0.0f);
}

TEST_F(NetExchangeTest, PieceOfAnEarlierStreamNeverJoinsTheNextOne) {
  ChooseRegistrar();
  const Bytes weight = ToBytes(BuildWeightAnswer({2500, 1, 0}));
  registrar->Send(Bytes(weight.begin(), weight.begin() + 7));
  NetExchange();
  ListBox_IP_AddrClick(1);  // chosen again: a new stream
  ASSERT_TRUE(registrar->Accept());
  registrar->Send(ToBytes(BuildWeightAnswer({4000, 1, 0})));
  ASSERT_TRUE(PassesUntilPanelShows("4,000 kg"));
  for (const std::string& call : frontEnd.CallsStartingWith("Panel_Scale="))
    EXPECT_TRUE(call == "Panel_Scale=Нет связи" || call == "Panel_Scale=4,000 kg") << call;
}

TEST_F(NetExchangeTest, PollWithoutAStreamShowsNoConnectionAndOpensOne) {
  ChooseRegistrar();
  TcpClose();
  AdvanceClock(500);
  NetExchange();
  // The panel says "Нет связи" since the registrar was chosen: not again.
  EXPECT_EQ(CaptionCopy(Control::Panel_Scale), "Нет связи");
  EXPECT_EQ(frontEnd.Calls(), std::vector<std::string>{"Label_Zero="});
  EXPECT_TRUE(TcpIsOpen());
  EXPECT_TRUE(registrar->Accept());
}

TEST_F(NetExchangeTest, OnlyARegistrarIsPolled) {
  frontEnd.Clear();
  // None chosen, the printing scale, and the registrar's address while it
  // has not answered since the table started again.
  for (uint32_t chosen : {0u, LoopbackAddress(2), LoopbackAddress(3)}) {
    SCOPED_TRACE(chosen);
    if (chosen == LoopbackAddress(3)) {
      NetClose();
      ASSERT_TRUE(NetOpen());
    }
    SelectedAddress = chosen;
    AdvanceClock(500);
    NetExchange();
    EXPECT_FALSE(TcpIsOpen());
    EXPECT_FALSE(registrar->Accept(100ms));
    EXPECT_TRUE(frontEnd.Calls().empty());
  }
}

TEST_F(NetExchangeTest, RegistrationReportsOfTheChosenPrintingScaleAreRecorded) {
  ListBox_IP_AddrClick(0);
  RegistrationReport report;
  report.Day = 15, report.Month = 3, report.Year = 24;
  report.Amount = 12345;
  report.Weight = 1500;
  const Bytes good = ToBytes(BuildRegistrationReport(report));
  Bytes otherSubkind = good;
  otherSubkind[6] = 7;
  const Bytes cut(good.begin(), good.end() - 1);

  for (const Bytes& ignored : {otherSubkind, cut}) {
    printing.Send(ignored);
    NetExchange();
  }
  registrarEnd.Send(good);  // not the chosen scale
  NetExchange();
  EXPECT_TRUE(Net.Record.empty());
  EXPECT_TRUE(output.Weighings.empty());

  printing.Send(good);
  NetExchange();
  EXPECT_EQ(Net.Record,
            "> 15/03/24 00:00:00   OP=000  N=000000  PLU=00000000  RUB=123.45  Vezom=1,500 kg");
  EXPECT_EQ(CaptionCopy(Control::Panel_Scale), "1,500 kg");
  EXPECT_EQ(output.Weighings.size(), 1u);
}

TEST_F(NetExchangeTest, DiscoveryReopensAClosedSocketAndBroadcastsTheRequest) {
  NetClose();
  BroadcastDiscovery();
  EXPECT_TRUE(NetIsOpen());
  EXPECT_EQ(ScaleCount(), 0);
  uint8_t buffer[64];
  uint32_t sender = 0;
  EXPECT_EQ(NetReceive(buffer, sizeof buffer, sender), 8);
  EXPECT_EQ(Bytes(buffer, buffer + 8), ToBytes(BuildDiscoveryRequest()));

  // An open socket is kept, with its table.
  AnswerDiscovery({{4, 1}});
  BroadcastDiscovery();
  EXPECT_EQ(ScaleCount(), 1);
}

}  // namespace
}  // namespace scale
