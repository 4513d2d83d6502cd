/*
 * Checks protocol 1, where the scale answers each poll with five bytes: status, unit, weight low
 * byte, weight high byte, sign. The fifth byte completes the answer, which empties the buffer,
 * updates status, buttons and panel in that order, and restarts the poll and protocol timers. A
 * stable weight is then handed over once per load. Polls go out after 250 ms without an answer or
 * an earlier poll, and a waiting command takes the place of one of them.
 */
#include "SerialFixture.h"
#include "engine/EngineState.h"

namespace scale::testing {
namespace {

class TablePolledTest : public SerialFixture {
 protected:
  void SetUp() override { StartOn(1); }
};

TEST_F(TablePolledTest, AnswerSetsReadingTextsAndIndicatorsByUnitAndSign) {
  struct Case {
    std::vector<uint8_t> answer;
    float weight;
    float minWeight;
    const char* panel;
    const char* weightText;
    const char* status;
  };
  // D2 04 is 0x04D2, or 1234 thousandths of a kilogram; under unit 1, 39 30 is 12345 tenths of a
  // gram. That weight stays in grams as 1234.5, while its text for the output is in kilograms,
  // 1,2345. Unit 2 is read like 0, and a sign byte of FF like 01. The sign shows in the texts
  // alone.
  const Case cases[] = {
      {{0x80, 0x00, 0xD2, 0x04, 0x00}, 1.234f, 0.005f, "1,234 kg", "1,234", "ShowStatus=0x80"},
      {{0x80, 0x01, 0x39, 0x30, 0x00}, 1234.5f, 1.0f, "1234,5 g", "1,2345", "ShowStatus=0x80"},
      {{0x21, 0x01, 0x39, 0x30, 0x01}, 1234.5f, 1.0f, "- 1234,5 g", "-1,2345", "ShowStatus=0x21"},
      {{0x40, 0x00, 0x00, 0x00, 0x00}, 0.0f, 0.005f, "0,000 kg", "0,000", "ShowStatus=0x40"},
      {{0x00, 0x00, 0xD2, 0x04, 0x01}, 1.234f, 0.005f, "- 1,234 kg", "-1,234", "ShowStatus=0x00"},
      {{0x80, 0x02, 0xFF, 0xFF, 0xFF}, 65.535f, 0.005f, "- 65,535 kg", "-65,535", "ShowStatus=0x80"},
  };
  for (const Case& c : cases) {
    frontEnd.Clear();
    ForgetPublished();  // each answer as the first: what is shown already is not shown again
    // The last byte is held back to show that nothing happens before the answer is complete.
    Feed({c.answer.begin(), c.answer.end() - 1});
    EXPECT_TRUE(frontEnd.Calls().empty()) << "four bytes are no answer yet";
    Feed({c.answer.back()});
    EXPECT_EQ(Engine().RxPos, 0u);
    EXPECT_EQ(DecoderWeight(), c.weight) << c.panel;
    EXPECT_EQ(Engine().Rules.MinWeight, c.minWeight) << c.panel;
    EXPECT_EQ(KilogramText(ReadingCopy()), c.weightText);
    EXPECT_EQ(frontEnd.Calls(), (std::vector<std::string>{c.status, "ShowScaleButtons=1",
                                                          std::string("Panel_Scale=") + c.panel}));
  }
}

TEST_F(TablePolledTest, StableAnswersAreHandedOverOnceAfterThePanelIsSet) {
  struct Step {
    std::vector<uint8_t> answer;
    size_t handedOverSoFar;
  };
  // The steps build on each other, as the rules remember the load between answers. Without the
  // empty scale in the fourth step, the fifth would be a rewrite of the recorded load and not a
  // new one.
  const Step steps[] = {
      {{0x00, 0x00, 0xD2, 0x04, 0x00}, 0},  // 1.234 kg, still moving
      {{0x80, 0x00, 0xD2, 0x04, 0x00}, 1},  // settles
      {{0x80, 0x00, 0xD2, 0x04, 0x00}, 1},  // same load
      {{0xC0, 0x00, 0x00, 0x00, 0x00}, 1},  // empty scale
      {{0x80, 0x00, 0xD0, 0x07, 0x01}, 2},  // -2.000 kg counts like a load
  };
  for (const Step& step : steps) {
    Feed(step.answer);
    EXPECT_EQ(output.Weighings.size(), step.handedOverSoFar);
  }
  ASSERT_EQ(output.Weighings.size(), 2u);
  EXPECT_EQ(output.Weighings[0].PanelText, "1,234 kg");
  EXPECT_EQ(output.Weighings[0].WeightText, "1,234");
  EXPECT_EQ(output.Weighings[1].PanelText, "- 2,000 kg");
  EXPECT_EQ(output.Weighings[1].WeightText, "-2,000");
  EXPECT_FALSE(output.Weighings[1].Recorded) << "the empty scale in between started a new load";
  // The weighing carries the flag as it was before the hand-over, the rules as it is afterwards.
  EXPECT_TRUE(Engine().Rules.Recorded);
}

TEST_F(TablePolledTest, PopupComesAfterTheCaptionAndBeforeTheHandOver) {
  SlaceDlg().TrayIconVisible = true;
  SlaceDlg().EDisplayOn = 1;
  Feed({0x80, 0x00, 0xD2, 0x04, 0x00});
  EXPECT_EQ(frontEnd.Calls(),
            (std::vector<std::string>{"ShowStatus=0x80", "ShowScaleButtons=1", "Panel_Scale=1,234 kg",
                                      "ShowPopupWeight=1,234 kg@0,0"}));
  EXPECT_EQ(output.Weighings.size(), 1u);
}

TEST_F(TablePolledTest, PollsEvery250MsAndAnswerPutsTheNextPollOff) {
  PollAfter(249);
  EXPECT_TRUE(port.Written().empty());
  PollAfter(1);
  EXPECT_EQ(port.Written(), std::vector<uint8_t>{TablePoll});
  // The answer comes 100 ms after the first poll. Timed from that poll, the second would go out
  // 150 ms after the answer, within the 249 ms checked below.
  PollAfter(100);
  Feed({0x80, 0x00, 0xD2, 0x04, 0x00});
  EXPECT_FALSE(TimerDue(Engine().ProtocolTimer)) << "a valid answer keeps the protocol";
  PollAfter(249);
  EXPECT_EQ(port.Written().size(), 1u) << "the next poll is timed from the answer";
  PollAfter(1);
  EXPECT_EQ(port.Written(), (std::vector<uint8_t>{TablePoll, TablePoll}));
}

TEST_F(TablePolledTest, CommandReplacesExactlyOnePollAndItsAnswerIsDecodedAsUsual) {
  SlaceDlg().Command = ZeroCommand;
  PollAfter();
  EXPECT_EQ(SlaceDlg().Command, 0);
  Feed({0xC0, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(Panel(), std::vector<std::string>{"Panel_Scale=0,000 kg"});
  PollAfter();
  SlaceDlg().Command = TareCommand;
  PollAfter();
  PollAfter();
  // Four polls fell due and four bytes went out, so a command replaces a poll and is not sent in
  // addition.
  EXPECT_EQ(port.Written(), (std::vector<uint8_t>{0x0E, 0x4A, 0x0D, 0x4A}));
}

TEST_F(TablePolledTest, PollDropsAnIncompleteAnswerSoTheNextOneIsReadFromTheStart) {
  // Were these three bytes kept, the next two would complete them to 80 00 D2 80 00, and the panel
  // would show 32,978 kg.
  Feed({0x80, 0x00, 0xD2});
  PollAfter();
  EXPECT_EQ(Engine().RxPos, 0u);
  Feed({0x80, 0x00, 0x88, 0x13, 0x00});
  EXPECT_EQ(Panel(), std::vector<std::string>{"Panel_Scale=5,000 kg"});
}

TEST_F(TablePolledTest, BytesBeyondTheAnswerAreCollectedAfreshAndDroppedByTheNextPoll) {
  // The fifth byte empties the buffer, so the two after it are counted from zero.
  Feed({0x80, 0x00, 0xD2, 0x04, 0x00, 0x80, 0x00});
  EXPECT_EQ(Panel(), std::vector<std::string>{"Panel_Scale=1,234 kg"});
  EXPECT_EQ(Engine().RxPos, 2u);
  PollAfter();
  EXPECT_EQ(Engine().RxPos, 0u);
}

TEST_F(TablePolledTest, NoPollInTheFirstPass) {
  Engine().FirstPass = true;
  PollAfter(1000);
  EXPECT_TRUE(port.Written().empty());
  Engine().FirstPass = false;
  // No time passes here: a poll held back by the first pass leaves the timers due, so it goes out
  // as soon as the flag is cleared.
  SerialPollStep();
  EXPECT_EQ(port.Written(), std::vector<uint8_t>{TablePoll});
}

}  // namespace
}  // namespace scale::testing
