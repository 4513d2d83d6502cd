#include "SerialFixture.h"
#include "engine/EngineState.h"

namespace scale::testing {
namespace {

class TableFrameTest : public SerialFixture {
 protected:
  void SetUp() override { StartOn(2); }
};

TEST_F(TableFrameTest, FrameSetsReadingTextsIndicatorsAndHandsOverChangedWeights) {
  struct Case {
    std::vector<uint8_t> frame;
    float weight;
    const char* panel;
    const char* weightText;
    const char* status;
    size_t handedOverSoFar;
  };
  const Case cases[] = {
      {{0x55, 0xAA, 0xD2, 0x04, 0x00}, 1.234f, "1,234 kg", "1,234", "ShowStatus=0x00", 1},
      {{0x55, 0xAA, 0x00, 0x00, 0x00}, 0.0f, "0,000 kg", "0,000", "ShowStatus=0x40", 1},
      {{0x55, 0xAA, 0x10, 0x27, 0x01}, 10.0f, "- 10,000 kg", "-10,000", "ShowStatus=0x00", 2},
      {{0x55, 0xAA, 0xFF, 0xFF, 0x80}, 65.535f, "- 65,535 kg", "-65,535", "ShowStatus=0x00", 3},
      {{0x55, 0xAA, 0x05, 0x00, 0x00}, 0.005f, "0,005 kg", "0,005", "ShowStatus=0x00", 3},
  };
  for (const Case& c : cases) {
    frontEnd.Clear();
    ForgetPublished();  // each frame as the first: what is shown already is not shown again
    Feed(c.frame);
    EXPECT_EQ(Engine().RxPos, 0u);
    EXPECT_EQ(DecoderWeight(), c.weight) << c.panel;
    EXPECT_EQ(Engine().Rules.MinWeight, 0.005f);
    EXPECT_EQ(KilogramText(ReadingCopy()), c.weightText);
    EXPECT_EQ(frontEnd.Calls(),
              (std::vector<std::string>{c.status, std::string("Panel_Scale=") + c.panel}));
    EXPECT_EQ(output.Weighings.size(), c.handedOverSoFar) << c.panel;
  }
  // Each weighing is a new record, made after the panel and WeightText were set.
  ASSERT_EQ(output.Weighings.size(), 3u);
  EXPECT_EQ(output.Weighings[1].PanelText, "- 10,000 kg");
  EXPECT_EQ(output.Weighings[1].WeightText, "-10,000");
  EXPECT_FALSE(output.Weighings[2].Recorded);
  EXPECT_EQ(Engine().Protocol, 2);
  EXPECT_FALSE(Engine().HoldProtocol) << "a frame under protocol 2 itself confirms nothing";
}

TEST_F(TableFrameTest, SameWeightAfterAnEmptyScaleIsNotHandedOverAgain) {
  const std::vector<uint8_t> half{0x55, 0xAA, 0xF4, 0x01, 0x00};     // 0.500 kg
  const std::vector<uint8_t> more{0x55, 0xAA, 0x58, 0x02, 0x00};     // 0.600 kg
  const std::vector<uint8_t> empty{0x55, 0xAA, 0x00, 0x00, 0x00};
  for (const auto& frame : {half, half, more, empty, more}) Feed(frame);
  ASSERT_EQ(output.Weighings.size(), 2u);
  EXPECT_EQ(output.Weighings[0].WeightText, "0,500");
  EXPECT_EQ(output.Weighings[1].WeightText, "0,600");
}

TEST_F(TableFrameTest, PopupFollowsTheIndicatorsWhileInTheNotificationArea) {
  SlaceDlg().TrayIconVisible = true;
  SlaceDlg().EDisplayOn = 1;
  SlaceDlg().EDisplayTop = 40;
  SlaceDlg().EDisplayLeft = 60;
  Feed({0x55, 0xAA, 0xD2, 0x04, 0x00});
  EXPECT_EQ(frontEnd.Calls(), (std::vector<std::string>{"ShowStatus=0x00", "Panel_Scale=1,234 kg",
                                                        "ShowPopupWeight=1,234 kg@40,60"}));
}

TEST_F(TableFrameTest, OtherFirstBytesAreNotAFrameAndLaterBytesQueueBehindThem) {
  Feed({0x55, 0xAB, 0xD2, 0x04, 0x00, 0x55, 0xAA, 0xD2, 0x04, 0x00});
  EXPECT_EQ(Engine().RxPos, 10u);
  EXPECT_TRUE(Panel().empty());
  EXPECT_FALSE(DecoderWeight());
}

TEST_F(TableFrameTest, OutOfStepStreamIsPickedUpOnlyWhenTheBufferWraps) {
  // Four stray bytes put every frame off by four; after 1024 bytes the buffer
  // starts over exactly at the beginning of a frame.
  Feed({0x01, 0x02, 0x03, 0x04});
  for (int i = 0; i < 204; ++i) Feed({0x55, 0xAA, 0xD2, 0x04, 0x00});
  EXPECT_TRUE(Panel().empty());
  EXPECT_EQ(Engine().RxPos, RxBufferSize);
  Feed({0x55, 0xAA, 0x88, 0x13, 0x00});
  EXPECT_EQ(Panel(), std::vector<std::string>{"Panel_Scale=5,000 kg"});
  EXPECT_EQ(Engine().RxPos, 0u);
}

TEST_F(TableFrameTest, FrameRestartsSilenceAndProtocolTimers) {
  Feed({0x55, 0xAA, 0xD2, 0x04, 0x00});
  EXPECT_FALSE(TimerDue(Engine().SilenceTimer));
  EXPECT_FALSE(TimerDue(Engine().ProtocolTimer));
  AdvanceClock(29999);
  EXPECT_FALSE(TimerDue(Engine().ProtocolTimer));
  AdvanceClock(1);
  EXPECT_TRUE(TimerDue(Engine().ProtocolTimer));
}

// A scale that falls silent is no empty scale: its panel says «Нет связи»
// once the reading's lifetime is over, never 0,000 kg, and nothing is
// handed over; its next frame brings the reading back.
TEST_F(TableFrameTest, SilentScaleShowsNoConnectionNeverAZeroAndHandsNothingOver) {
  const std::vector<uint8_t> frame{0x55, 0xAA, 0xD2, 0x04, 0x00};
  // An hour of frames every 200 ms: a scale that keeps sending stays current.
  for (int i = 0; i < 18000; ++i) {
    Feed(frame);
    AdvanceClock(200);
    LoseSilentReading();
  }
  EXPECT_EQ(Panel(), std::vector<std::string>{"Panel_Scale=1,234 kg"});

  SlaceDlg().TrayIconVisible = true;
  SlaceDlg().EDisplayOn = 1;
  frontEnd.Clear();
  AdvanceClock(ReadingLifetimeMs - 201);
  SerialPollStep();
  LoseSilentReading();
  EXPECT_TRUE(frontEnd.Calls().empty()) << "silent for less than a reading lasts";
  AdvanceClock(1);
  LoseSilentReading();
  EXPECT_EQ(frontEnd.Calls(),
            (std::vector<std::string>{"Panel_Scale=Нет связи", "ShowPopupWeight=Нет связи@0,0"}));
  frontEnd.Clear();
  for (int i = 0; i < 10; ++i) {
    PollAfter(5000);
    LoseSilentReading();
  }
  EXPECT_TRUE(frontEnd.Calls().empty()) << "said once, and no zero after 20 s";
  EXPECT_EQ(Engine().Rules.LastWeight, 1.234f);
  EXPECT_EQ(output.Weighings.size(), 1u);

  Feed(frame);
  EXPECT_EQ(Panel().back(), "Panel_Scale=1,234 kg");
  EXPECT_EQ(output.Weighings.size(), 1u) << "the same weight again is no new weighing";
}

// A new exchange thread finds a reading of the last one on the panel: with
// no frame within a reading's lifetime it is lost too.
TEST_F(TableFrameTest, ReadingLeftFromAnEarlierThreadIsLostWithoutAFrame) {
  PublishReading(WeightReading(ThousandthsOfKilogram, 2.5));
  MakeExchangeTimers();
  frontEnd.Clear();
  PollAfter(ReadingLifetimeMs - 1);
  LoseSilentReading();
  EXPECT_TRUE(Panel().empty());
  PollAfter(1);
  LoseSilentReading();
  EXPECT_EQ(Panel(), std::vector<std::string>{"Panel_Scale=Нет связи"});
}

TEST_F(TableFrameTest, ConfirmedProtocolIsKeptThroughSilenceAndUnconfirmedOneIsNot) {
  for (bool hold : {false, true}) {
    StartOn(2);
    Engine().HoldProtocol = hold;
    Feed({0x55, 0xAA, 0xD2, 0x04, 0x00});
    for (int i = 0; i < 10; ++i) PollAfter(5000);
    EXPECT_EQ(TimerDue(Engine().ProtocolTimer), !hold) << "hold " << hold;
  }
}

TEST_F(TableFrameTest, NothingIsEverSentToTheScale) {
  SlaceDlg().Command = ZeroCommand;
  Feed({0x55, 0xAA, 0xD2, 0x04, 0x00});
  for (int i = 0; i < 100; ++i) PollAfter(250);
  EXPECT_TRUE(port.Written().empty());
}

}  // namespace
}  // namespace scale::testing
