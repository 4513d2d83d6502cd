/*
 * Feeds decoded answers of a network scale to HandleWeightAnswer, HandleTareAnswer and
 * HandleRegistrationReport, then checks what they leave in Net, Rules, the published captions and
 * the two recorders. The answers are made as structs, so no packet bytes are parsed here. A weight
 * answer sets the raw count, the status and the unit's threshold, and a stable load goes on to the
 * output as a weighing. A tare answer also acts later, because it changes the status of the next
 * weight answer. Registration reports need more preparation: a report counts when its sender is
 * both the chosen scale and one that has answered discovery.
 */
#include "engine/network/NetReading.h"

#include <gtest/gtest.h>

#include "base/Format.h"
#include "engine/WeighingRules.h"
#include "engine/PanelState.h"
#include "engine/Publication.h"
#include "links/NetLink.h"
#include "network/Loopback.h"
#include "support/EngineState.h"
#include "support/RecordingFrontEnd.h"

namespace scale {
namespace {

using namespace testing;

// The handlers work on global state, so it is reset on both sides of a test. The recorders are
// members: gtest makes a new fixture object for each test, but within one test they go on
// collecting, which is why loops clear them or expect running totals.
class NetReadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetNetworkState();
    // The expected weights have a decimal comma, as ru_RU writes them. The RUB field of the record
    // line keeps a point under the same locale.
    UseDisplayLocale("ru_RU.UTF-8");
  }
  void TearDown() override {
    ResetNetworkState();
    UseDisplayLocale("C");
  }
  RecordingFrontEnd frontEnd;
  CountingOutput output;
};

// The unit decides the decimals, the suffix and MinWeight. Unit 1 has three decimals, so 1234 is
// 1,234 kg with threshold 0.005. Unit 0 counts tenths of a gram, so 12345 is 1234,5 g. Unit 2
// counts whole kilograms shown with two decimals, so 15 is 15,00 kg. Units 0 and 2 both set the
// threshold to 1.0.
TEST_F(NetReadingTest, WeightAnswerShowsTheCountInItsUnit) {
  struct Case {
    int32_t count;
    uint8_t unit;
    uint8_t stable;
    const char* panel;
    // The reading is in kilograms whatever the panel shows: 1234,5 g becomes 1,2345.
    const char* weightText;
    float minWeight;
    // A stable answer gives 0x80, and a stable count of 0 adds 0x40, which makes 0xC0.
    uint8_t status;
  };
  const Case cases[] = {
      {1234, 1, 1, "1,234 kg", "1,234", 0.005f, 0x80},
      {-2000, 1, 1, "-2,000 kg", "-2,000", 0.005f, 0x80},
      {0, 1, 1, "0,000 kg", "0,000", 0.005f, 0xC0},
      {12345, 0, 0, "1234,5 g", "1,2345", 1.0f, 0x00},
      {15, 2, 1, "15,00 kg", "15,00", 1.0f, 0x80},
      {-7, 2, 0, "-7,00 kg", "-7,00", 1.0f, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.panel);
    frontEnd.Clear();
    ResetPublication();  // each answer as the first: what is shown already is not shown again
    HandleWeightAnswer({c.count, c.unit, c.stable});
    EXPECT_EQ(CaptionCopy(Control::Panel_Scale), c.panel);
    EXPECT_EQ(KilogramText(ReadingCopy()), c.weightText);
    EXPECT_FLOAT_EQ(Rules.MinWeight, c.minWeight);
    EXPECT_EQ(Net.Status, c.status);
    EXPECT_EQ(Net.Weight, float(c.count));
    // The indicators first, then the texts.
    const auto calls = frontEnd.Calls();
    // This must stop the test, since the next checks index the first two calls.
    ASSERT_GE(calls.size(), 2u);
    char status[32];
    std::snprintf(status, sizeof status, "ShowStatus=0x%02X", c.status);
    EXPECT_EQ(calls[0], status);
    EXPECT_EQ(calls[1], std::string("Panel_Scale=") + c.panel);
  }
}

TEST_F(NetReadingTest, InvalidUnitShowsDashesAndKeepsTheThreshold) {
  // A valid answer goes first so that there is something to keep and something to lose: it sets
  // the threshold to 0.005 and hands over one weighing.
  HandleWeightAnswer({1234, 1, 1});
  ASSERT_EQ(output.Weighings.size(), 1u);
  HandleWeightAnswer({1234, 7, 1});
  EXPECT_EQ(CaptionCopy(Control::Panel_Scale), "- - -");
  EXPECT_EQ(KilogramText(ReadingCopy()), "0");
  EXPECT_EQ(Net.Weight, 0.0f);
  EXPECT_FLOAT_EQ(Rules.MinWeight, 0.005f);
  // The status was made from the count before it was cleared.
  EXPECT_EQ(Net.Status, 0x80);
  // The reading now counts as an empty scale.
  EXPECT_FALSE(Rules.Recorded);
  // Both go back to the empty state, while the weighing already handed over stays the single one.
  EXPECT_EQ(Rules.StableWeight, 0.0f);
  EXPECT_EQ(output.Weighings.size(), 1u);
}

// The raw count, not the kilograms shown, is compared with MinWeight.
TEST_F(NetReadingTest, StableCountAboveTheThresholdIsHandedOverOnce) {
  // The steps run on one state without a reset, so their order matters. A stable load is handed
  // over when its count is above MinWeight and differs from the one already recorded: 1234 twice
  // gives one weighing, but 3 straight after 1234 gives another, without an empty scale in
  // between.
  struct Step {
    int32_t count;
    uint8_t unit;
    uint8_t stable;
    size_t weighings;  // handed over so far
    bool recorded;
  };
  const Step steps[] = {
      {0, 1, 1, 0, false},
      {1234, 1, 0, 0, false},  // not yet stable
      {1234, 1, 1, 1, true},
      {1234, 1, 1, 1, true},   // the same load again
      {3, 1, 1, 2, true},      // 0,003 kg is a load: count 3 > 0.005
      {-2000, 1, 1, 2, false}, // negative: empty, nothing handed over
      {1, 0, 1, 2, false},     // unit 0: a count of 1 is not above 1.0
      {2, 0, 1, 3, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.count);
    HandleWeightAnswer({s.count, s.unit, s.stable});
    EXPECT_EQ(output.Weighings.size(), s.weighings);
    EXPECT_EQ(Rules.Recorded, s.recorded);
  }
  EXPECT_EQ(output.Weighings[0].WeightText, "1,234");
  EXPECT_EQ(output.Weighings[0].PanelText, "1,234 kg");
  // The raw count of the last load handed over, not its weight in kilograms.
  EXPECT_EQ(Rules.StableWeight, 2.0f);
}

TEST_F(NetReadingTest, TareShowsInLabelNetAndMarksTheNextWeight) {
  // Label and Net.Tare follow the same unit rule as weights: -25 in unit 0 is -2,5 g. With the
  // invalid unit 9 the label is emptied and the tare becomes 0, although the count was 500.
  struct Case {
    int32_t count;
    uint8_t unit;
    const char* label;
    float tare;
  };
  const Case cases[] = {
      {500, 1, "Tare   0,500 kg", 500},
      {-25, 0, "Tare   -2,5 g", -25},
      {3, 2, "Tare   3,00 kg", 3},
      {500, 9, "", 0},
      {0, 1, "Tare   0,000 kg", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HandleTareAnswer({c.count, c.unit});
    EXPECT_EQ(CaptionCopy(Control::Label_Net), c.label);
    EXPECT_EQ(Net.Tare, c.tare);
  }

  // The tare shows in the status of the weight answer that follows it: a tare of 500 turns 0x80
  // into 0xA1, and a tare of 0 brings back plain 0x80.
  HandleTareAnswer({500, 1});
  HandleWeightAnswer({1000, 1, 1});
  EXPECT_EQ(Net.Status, 0x80 | 0x21);
  EXPECT_TRUE(PanelCopy().LabelNetVisible);
  EXPECT_EQ(CaptionCopy(Control::Label_Net), "Tare   0,500 kg");
  HandleTareAnswer({0, 1});
  HandleWeightAnswer({1000, 1, 1});
  EXPECT_EQ(Net.Status, 0x80);
}

class RegistrationTest : public NetReadingTest {
 protected:
  void SetUp() override {
    // The base goes first because its reset would wipe the open socket, the answered scales and
    // the choice made below.
    NetReadingTest::SetUp();
    ASSERT_TRUE(NetOpen());
    // Pairs of last address byte and device type: .2 is type 2, .3 is type 1.
    AnswerDiscovery({{2, 2}, {3, 1}});
    SelectedAddress = LoopbackAddress(3);
  }
  // Single-digit values show the zero padding of the record line, such as month 3 as 03 and
  // operator 2 as 002. Amount counts hundredths, so 12345 is 123.45, and Weight counts grams, so
  // 1500 is 1,500 kg.
  static RegistrationReport Report() {
    RegistrationReport report;
    report.Year = 24;
    report.Month = 3;
    report.Day = 15;
    report.Hours = 10;
    report.Minutes = 5;
    report.Seconds = 7;
    report.Operator = 2;
    report.Number = 123;
    report.Plu = 45;
    report.Amount = 12345;
    report.Weight = 1500;
    return report;
  }
};

TEST_F(RegistrationTest, ReportOfTheChosenScaleBecomesTheRecordLine) {
  // Preset to values that a weight answer of 1500 would replace, so that a report taking that path
  // would be noticed.
  Rules.Recorded = true;
  Rules.MinWeight = 0.25f;
  Rules.StableWeight = 9;
  HandleRegistrationReport(Report(), LoopbackAddress(3));
  EXPECT_EQ(Net.Record,
            "> 15/03/24 10:05:07   OP=002  N=000123  PLU=00000045  RUB=123.45  Vezom=1,500 kg");
  EXPECT_EQ(CaptionCopy(Control::Panel_Scale), "1,500 kg");
  EXPECT_EQ(KilogramText(ReadingCopy()), "1,500");
  EXPECT_EQ(Net.Weight, 1500.0f);
  ASSERT_EQ(output.Weighings.size(), 1u);
  // The weighing goes out as not yet recorded even though Rules.Recorded was true beforehand.
  EXPECT_FALSE(output.Weighings[0].Recorded);
  // Threshold, stable weight and indicators are not the report's business.
  EXPECT_EQ(Rules.MinWeight, 0.25f);
  EXPECT_EQ(Rules.StableWeight, 9.0f);
  EXPECT_TRUE(frontEnd.CallsStartingWith("ShowStatus").empty());

  // The same registration again is another weighing.
  HandleRegistrationReport(Report(), LoopbackAddress(3));
  EXPECT_EQ(output.Weighings.size(), 2u);
}

TEST_F(RegistrationTest, RecordLineFieldsAtTheirLimits) {
  // Number is padded to six digits but not cut, so 1234567 keeps seven, and the largest uint32
  // prints unsigned. The expected .88 for 123456789 fits single precision: floats of that size lie
  // 0.125 apart, and the nearest to 1234567.89 is 1234567.875.
  struct Case {
    uint32_t amount;
    int32_t weight;
    uint32_t number;
    const char* rub;
    const char* vezom;
    const char* n;
  };
  const Case cases[] = {
      {123456789, 1500, 123, "RUB=1234567.88", "Vezom=1,500 kg", "N=000123"},
      {0, -250, 4294967295u, "RUB=0.00", "Vezom=-0,250 kg", "N=4294967295"},
      {5, 0, 1234567, "RUB=0.05", "Vezom=0,000 kg", "N=1234567"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rub);
    RegistrationReport report = Report();
    report.Amount = c.amount;
    report.Weight = c.weight;
    report.Number = c.number;
    HandleRegistrationReport(report, LoopbackAddress(3));
    // The two spaces on both sides make this match a whole field, not the beginning of a longer
    // number. Vezom ends the line, so it is compared with the tail instead.
    EXPECT_NE(Net.Record.find(std::string("  ") + c.rub + "  "), std::string::npos) << Net.Record;
    EXPECT_NE(Net.Record.find(std::string("  ") + c.n + "  "), std::string::npos) << Net.Record;
    EXPECT_EQ(Net.Record.substr(Net.Record.size() - std::string(c.vezom).size()), c.vezom);
  }
}

TEST_F(RegistrationTest, ReportsFromAnyOtherAddressAreIgnored) {
  // Matching the chosen address is not enough: in the last case sender and choice are equal, but
  // that scale is not among the answered ones.
  struct Case {
    const char* name;
    uint32_t chosen;
    uint32_t sender;
  };
  const Case cases[] = {
      {"no scale chosen", 0, LoopbackAddress(3)},
      {"another listed scale", LoopbackAddress(3), LoopbackAddress(2)},
      {"a stranger", LoopbackAddress(3), LoopbackAddress(9)},
      {"no address", LoopbackAddress(3), 0},
      // Chosen, but not answered since the table started again: its
      // address may belong to another device meanwhile.
      {"chosen scale not answered yet", LoopbackAddress(9), LoopbackAddress(9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SelectedAddress = c.chosen;
    HandleRegistrationReport(Report(), c.sender);
    // Nothing is cleared between the cases, so these also prove that the earlier reports left no
    // trace.
    EXPECT_TRUE(Net.Record.empty());
    EXPECT_TRUE(output.Weighings.empty());
    EXPECT_TRUE(frontEnd.Calls().empty());
  }
}

}  // namespace
}  // namespace scale
