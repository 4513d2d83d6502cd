#include "SerialFixture.h"
#include "engine/EngineState.h"

namespace scale::testing {
namespace {

class SerialExchangeTest : public SerialFixture {};

TEST_F(SerialExchangeTest, FrameUnderAnotherProtocolSwitchesTheLinkToProtocol2OnTheSpot) {
  for (int32_t protocol : {0, 1, 3, 4}) {
    StartOn(protocol);
    Engine().Decoder.PollLetter = WeightPoll;
    SetCaption(Control::SpeedButton_PRT, "caption of the cycle");
    const size_t opensBefore = port.Opens().size();
    Feed({0x55, 0xAA, 0xD2, 0x04, 0x00});

    EXPECT_EQ(Engine().Protocol, 2) << protocol;
    EXPECT_TRUE(Engine().HoldProtocol) << protocol;
    ASSERT_EQ(port.Opens().size(), opensBefore + 1) << protocol;
    const FakeSerialDevice::OpenCall reopened = port.Opens().back();
    EXPECT_EQ(reopened.Port, TestPort);
    EXPECT_EQ(reopened.Baud, 4800);
    EXPECT_EQ(reopened.Parity, ParityNone);
    const std::vector<std::string> events = port.Events();
    EXPECT_EQ(events[events.size() - 2], "close") << "closed before it is reopened";
    // The caption follows the scale family (below).
    std::vector<std::string> calls = frontEnd.Calls();
    std::erase_if(calls, [](const std::string& call) { return call.rfind("SpeedButton_PRT=", 0) == 0; });
    // The frame's own status is the one the switch showed: not again.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()),
              (std::vector<std::string>{"ShowStatus=0x00", "ShowScaleButtons=0", "FitPanelFont",
                                        "Panel_Scale=1,234 kg"}))
        << protocol;
    EXPECT_FALSE(TimerDue(Engine().ProtocolTimer));
  }
}

// The name the frame's weighings are filed under (the protocol button's
// caption: the log's section, the integrations' source) and the protocol
// saved for the next start. A table scale met while its own family's polled
// protocol was tried keeps that caption, as the records of such scales have
// always been filed; met while the platform's or the laboratory scale's
// protocol was tried, it is named as the table scale it is.
TEST_F(SerialExchangeTest, FrameFromAnotherScaleFamilyIsFiledUnderTheTableScalesName) {
  const std::string tableScale = SerialProtocolFor(2).Caption;
  const struct {
    int32_t tried;
    std::string filedUnder;
    int32_t saved;
  } cases[] = {
      {1, SerialProtocolFor(1).Caption, 1},
      {3, tableScale, 2},
      {4, tableScale, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("under protocol " + std::to_string(c.tried));
    StartOn(c.tried);
    WriteSetting("Base", "COM_Protocol", c.tried);
    SetCaption(Control::SpeedButton_PRT, SerialProtocolFor(c.tried).Caption);
    output.Weighings.clear();
    Feed({0x55, 0xAA, 0xD2, 0x04, 0x00});
    Feed({0x55, 0xAA, 0xA0, 0x0F, 0x00});
    ASSERT_EQ(output.Weighings.size(), 2u);
    EXPECT_EQ(output.Weighings.back().Section, c.filedUnder);
    EXPECT_EQ(CaptionCopy(Control::SpeedButton_PRT), c.filedUnder);
    EXPECT_EQ(ReadSetting("Base", "COM_Protocol", 0), c.saved);
  }
}

TEST_F(SerialExchangeTest, FrameUnderProtocol2LeavesThePortAsItIs) {
  StartOn(2);
  const std::vector<std::string> eventsBefore = port.Events();
  Feed({0x55, 0xAA, 0xD2, 0x04, 0x00});
  EXPECT_EQ(port.Events(), eventsBefore);
  EXPECT_EQ(frontEnd.CallsStartingWith("ShowScaleButtons").size(), 0u);
}

TEST_F(SerialExchangeTest, PollStepRunsOnlyWhenPollAndSilenceTimersAreDueOutsideTheFirstPass) {
  struct Case {
    bool firstPass;
    bool pollDue;
    bool silenceDue;
    bool polls;
  };
  const Case cases[] = {
      {false, true, true, true},
      {true, true, true, false},
      {false, false, true, false},
      {false, true, false, false},
  };
  for (const Case& c : cases) {
    StartOn(1);
    AdvanceClock(250);
    if (!c.pollDue) TimerRestart(Engine().PollTimer);
    if (!c.silenceDue) TimerRestart(Engine().SilenceTimer);
    Engine().FirstPass = c.firstPass;
    const size_t writtenBefore = port.Written().size();
    SerialPollStep();
    EXPECT_EQ(port.Written().size(), writtenBefore + (c.polls ? 1 : 0))
        << c.firstPass << c.pollDue << c.silenceDue;
  }
}

TEST_F(SerialExchangeTest, BeforeTheCycleHasChosenAProtocolBytesOnlyWait) {
  StartOn(0);
  Feed({0x80, 0x00, 0xD2, 0x04, 0x00, 0x01});
  PollAfter();
  EXPECT_EQ(Engine().RxPos, 6u);
  EXPECT_TRUE(frontEnd.Calls().empty());
  EXPECT_TRUE(port.Written().empty());
}

TEST_F(SerialExchangeTest, PassTakesAtMostOneByteFromThePortThenPolls) {
  StartOn(1);
  port.Queue({0x80, 0x00, 0xD2, 0x04, 0x00});
  for (int pass = 1; pass <= 4; ++pass) {
    SerialExchange();
    EXPECT_EQ(Engine().RxPos, static_cast<uint32_t>(pass));
  }
  EXPECT_TRUE(Panel().empty());
  SerialExchange();
  EXPECT_EQ(Panel(), std::vector<std::string>{"Panel_Scale=1,234 kg"});

  AdvanceClock(250);
  SerialExchange();  // nothing to read: the poll still goes out
  EXPECT_EQ(port.Written(), std::vector<uint8_t>{TablePoll});
}

}  // namespace
}  // namespace scale::testing
