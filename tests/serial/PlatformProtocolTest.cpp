/*
 * Checks protocol 3, where the scale sends two bytes for each letter polled and the letter alone
 * tells what they mean. The letters take turns, 'E' for a weight and 'H' for a status with a unit
 * code, starting with 'E'. A weight answer is scaled by the unit code stored in the decoder and
 * shown, but not handed over; the status answer after it does that and sets the unit for later
 * weights. Each poll empties the buffer, so an answer has to be fed after its poll.
 */
#include "SerialFixture.h"
#include "engine/EngineState.h"

namespace scale::testing {
namespace {

class PlatformTest : public SerialFixture {
 protected:
  void SetUp() override { StartOn(3); }

  // One poll and the scale's two-byte answer to it.
  void PollAndAnswer(uint8_t low, uint8_t high) {
    // The poll comes first: it drops old bytes and sets the letter by which the new ones are read.
    PollAfter();
    Feed({low, high});
  }
};

TEST_F(PlatformTest, WeightAnswerIsScaledByTheUnitCode) {
  struct Case {
    uint32_t unitCode;
    uint8_t low, high;
    float weight;
    float minWeight;
    const char* panel;
    const char* weightText;
  };
  // The top bit of the second byte is the sign and the other 15 bits the weight: 39 B0 is 0xB039,
  // so minus 0x3039, or -12345, and unit 1 makes it -1234,5 g. The decoder's weight stays
  // positive; the sign appears in the texts alone.
  const Case cases[] = {
      {0, 0xD2, 0x04, 1.234f, 0.005f, "1,234 kg", "1,234"},
      {1, 0x39, 0xB0, 1234.5f, 1.0f, "- 1234,5 g", "-1,2345"},
      {4, 0x7B, 0x00, 1.23f, 0.05f, "1,23 kg", "1,23"},
      {5, 0x0F, 0x00, 1.5f, 1.0f, "1,5 kg", "1,5"},
      {7, 0xFF, 0xFF, 3276.7f, 1.0f, "- 3276,7 kg", "-3276,7"},
      {8, 0x0F, 0x80, 1.5f, 1.0f, "- 1,5 kg", "-1,5"},
      {6, 0x0F, 0x00, 15.0f, 1.0f, "15,00 kg", "15,00"},
      {9, 0x0F, 0x00, 15.0f, 1.0f, "15,00 kg", "15,00"},
  };
  for (const Case& c : cases) {
    frontEnd.Clear();
    ForgetPublished();  // each answer as the first: an equal reading is not shown again
    // Unit and letter are set by hand in place of a poll. The previous answer is still in the
    // buffer, so it has to be emptied here too.
    Engine().Decoder.UnitCode = c.unitCode;
    Engine().Decoder.PollLetter = WeightPoll;
    Engine().RxPos = 0;
    Feed({c.low, c.high});
    EXPECT_EQ(DecoderWeight(), c.weight) << c.panel;
    EXPECT_EQ(Engine().Rules.MinWeight, c.minWeight) << c.panel;
    EXPECT_EQ(KilogramText(ReadingCopy()), c.weightText);
    EXPECT_EQ(frontEnd.Calls(), (std::vector<std::string>{"ShowScaleButtons=1",
                                                          std::string("Panel_Scale=") + c.panel}));
    EXPECT_EQ(Engine().RxPos, 2u) << "the answer leaves the buffer to the next poll";
  }
  EXPECT_TRUE(output.Weighings.empty()) << "a weight answer alone never hands over";
}

TEST_F(PlatformTest, UnitCodeOutsideTheTableShowsDashesAndKeepsTheThreshold) {
  // Codes 2 and 3 are gaps between valid ones, 10 is just past the last, and 255 is the largest a
  // byte can carry.
  for (uint32_t code : {2u, 3u, 10u, 255u}) {
    frontEnd.Clear();
    ForgetPublished();
    // An earlier reading of 1.5 is planted so that the test can see it being dropped.
    Engine().Decoder.Shown = WeightReading(TenthsOfKilogram, 1.5);
    Engine().Rules.MinWeight = 1.0f;
    Engine().Decoder.UnitCode = code;
    Engine().Decoder.PollLetter = WeightPoll;
    Engine().RxPos = 0;
    Feed({0xD2, 0x04});
    EXPECT_EQ(frontEnd.Calls(),
              (std::vector<std::string>{"ShowScaleButtons=0", "Panel_Scale=- - -"}))
        << code;
    EXPECT_EQ(KilogramText(ReadingCopy()), "0");
    EXPECT_FALSE(DecoderWeight()) << "no weight a status answer could hand over";
    EXPECT_EQ(Engine().Rules.MinWeight, 1.0f);
    EXPECT_FALSE(TimerDue(Engine().ProtocolTimer)) << "still an answer of this protocol";
  }
}

TEST_F(PlatformTest, StatusAnswerAfterAWeightThatCouldNotBeShownHandsNothingOver) {
  Engine().Decoder.UnitCode = 2;
  PollAndAnswer(0xD2, 0x04);  // 'E' in a unit that is not shown: "- - -"
  Engine().Rules.MinWeight = 1.0f;
  PollAndAnswer(0x80, 0x00);  // 'H': stable, kilograms from now on
  EXPECT_TRUE(output.Weighings.empty()) << "the panel shows dashes, WeightText is 0";
  PollAndAnswer(0xD2, 0x04);  // 'E': 1,234 kg
  PollAndAnswer(0x80, 0x00);
  ASSERT_EQ(output.Weighings.size(), 1u);
  EXPECT_EQ(output.Weighings[0].WeightText, "1,234");
}

TEST_F(PlatformTest, StatusAnswerSetsIndicatorsAndUnitThenHandsOverThePrecedingWeight) {
  PollAndAnswer(0xD2, 0x04);  // 'E', read in kilograms: no unit code yet
  EXPECT_EQ(Panel(), std::vector<std::string>{"Panel_Scale=1,234 kg"});

  frontEnd.Clear();
  PollAndAnswer(0x80, 0x04);  // 'H': stable, hundredths of a kilogram from now on
  EXPECT_EQ(frontEnd.Calls(), std::vector<std::string>{"ShowStatus=0x80"});
  EXPECT_EQ(Engine().Decoder.UnitCode, 4u);
  EXPECT_FALSE(TimerDue(Engine().ProtocolTimer));
  // The new unit does not reach back: 1234 was read in thousandths and stays 1,234, not 12,34.
  ASSERT_EQ(output.Weighings.size(), 1u);
  EXPECT_EQ(output.Weighings[0].WeightText, "1,234");

  PollAndAnswer(0x7B, 0x00);  // 'E': 123 hundredths
  EXPECT_EQ(Panel().back(), "Panel_Scale=1,23 kg");
  EXPECT_EQ(Engine().Rules.MinWeight, 0.05f);
  EXPECT_EQ(output.Weighings.size(), 1u);
  PollAndAnswer(0x80, 0x04);  // 'H'
  ASSERT_EQ(output.Weighings.size(), 2u);
  EXPECT_EQ(output.Weighings[1].WeightText, "1,23");
  EXPECT_EQ(output.Weighings[1].PanelText, "1,23 kg");
  EXPECT_TRUE(output.Weighings[1].Recorded) << "settled elsewhere without emptying: a rewrite";

  EXPECT_EQ(port.Written(), (std::vector<uint8_t>{'E', 'H', 'E', 'H'}));
}

TEST_F(PlatformTest, CommandTakesOneLettersPlaceAndItsAnswerIsReadAsThePreviousLetters) {
  PollAndAnswer(0xD2, 0x04);
  PollAndAnswer(0x00, 0x00);
  SlaceDlg().Command = TareCommand;
  frontEnd.Clear();
  // This poll was due to send 'E'. The command goes out instead and leaves the stored letter at
  // 'H', so 0xA0 is read as a status. The turn is only put off: the next poll sends 'E'.
  PollAndAnswer(0xA0, 0x00);
  EXPECT_EQ(SlaceDlg().Command, 0);
  EXPECT_EQ(Engine().Decoder.PollLetter, StatusPoll);
  EXPECT_EQ(frontEnd.Calls(), std::vector<std::string>{"ShowStatus=0xA0"});
  PollAndAnswer(0xD2, 0x04);
  EXPECT_EQ(port.Written(), (std::vector<uint8_t>{'E', 'H', 0x0D, 'E'}));
}

TEST_F(PlatformTest, ShortAndLongAnswersAreDroppedByTheNextPoll) {
  PollAfter();
  Feed({0xD2});
  EXPECT_TRUE(frontEnd.Calls().empty());
  // If the lone 0xD2 were kept, it would pair with the 0x80 fed next and be read as the status.
  PollAfter();
  EXPECT_EQ(Engine().RxPos, 0u);

  // The answer is complete at its second byte; the stray ones gather behind it and are not read as
  // another answer.
  Feed({0x80, 0x00, 0x11, 0x22});  // answer to 'H' and two stray bytes
  EXPECT_EQ(frontEnd.Calls(), std::vector<std::string>{"ShowStatus=0x80"});
  EXPECT_EQ(Engine().RxPos, 4u);
  PollAfter();
  EXPECT_EQ(Engine().RxPos, 0u);
  Feed({0xD2, 0x04});
  EXPECT_EQ(Panel(), std::vector<std::string>{"Panel_Scale=1,234 kg"});
}

TEST_F(PlatformTest, AnswerBeforeAnyPollOfTheRunIsIgnored) {
  Feed({0xD2, 0x04});
  EXPECT_TRUE(frontEnd.Calls().empty());
  // StartOn leaves the protocol timer due, and only an accepted answer restarts it.
  EXPECT_TRUE(TimerDue(Engine().ProtocolTimer));
}

}  // namespace
}  // namespace scale::testing
