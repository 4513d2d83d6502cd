/*
 * Checks how weights travel from panel text and record lines into the values, JSON and events
 * given to other programs. The first tests run free functions over tables of cases. The HubTest
 * ones feed one IntegrationHub with readings, status bits and captions, then compare its snapshot,
 * Reading(), with its event list, EventsAfter(). Sequence numbers serve as bookmarks: a test notes
 * LastSequence() and asks for what came later. The hub's time is a number the tests advance, so
 * staleness is checked to the millisecond without waiting.
 */
#include <gtest/gtest.h>

#include <optional>

#include "output/integration/IntegrationHub.h"
#include "output/integration/MqttMarks.h"
#include "output/integration/RecordedWeighings.h"
#include "output/integration/Json.h"
#include "base/Format.h"
#include "base/WeightText.h"

namespace scale {
namespace {

// Comma and point both serve as the decimal separator, and a minus may stand apart from its
// digits: "- 1,234 kg" gives -1.234. Two separators make the text no number at all, so "1,2,3 kg"
// does not become 1.2.
TEST(WeightTextTest, NumberAndUnitOfEveryKindOfPanelText) {
  struct Case {
    const char* text;
    std::optional<double> value;
    const char* unit;
  };
  const Case cases[] = {
      {"1,234 kg", 1.234, "kg"},   {"- 1,234 kg", -1.234, "kg"}, {"123,4 g", 123.4, "g"},
      {"  1.234 kg", 1.234, "kg"}, {"-0.5 kg", -0.5, "kg"},     {"12 kg", 12.0, "kg"},
      {"0,000 kg", 0.0, "kg"},     {"- - -", std::nullopt, ""}, {"Нет связи", std::nullopt, ""},
      {"", std::nullopt, ""},      {"1,2,3 kg", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto weight = ParseWeightText(c.text);
    ASSERT_EQ(weight.has_value(), c.value.has_value());
    // The assertion above has shown that both sides are empty here, so there is nothing to
    // dereference.
    if (!weight) continue;
    EXPECT_DOUBLE_EQ(weight->value, *c.value);
    EXPECT_EQ(weight->unit, c.unit);
  }
}

TEST(JsonTest, StringsAreEscapedAndNumbersReadBack) {
  EXPECT_EQ(JsonString("a\"b\\c\nd\te\x01"), "\"a\\\"b\\\\c\\nd\\te\\u0001\"");
  EXPECT_EQ(JsonString("Весы"), "\"Весы\"");
  // The whole text is compared, so the order of the Add calls and the spaces count too; an empty
  // optional is written as null, not left out.
  EXPECT_EQ(JsonObject()
                .Add("value", std::optional<double>(1.234))
                .Add("none", std::optional<double>())
                .Add("stable", true)
                .Add("number", int64_t{42})
                .Text(),
            "{\"value\": 1.234, \"none\": null, \"stable\": true, \"number\": 42}");
}

// The weight must be picked out among other numbers: the date, the 0,500 that follows Tare, or
// RUB=123.45 in the line that yields 1.5.
TEST(RecordedWeighingTest, WeightOfEachKindOfRecordLine) {
  struct Case {
    const char* line;
    std::optional<double> value;
    const char* unit;
  };
  const Case cases[] = {
      {">  15.12.2026 14:03:05   Vezom   1,234 kg", 1.234, "kg"},
      {">  15.12.2026 14:03:05   Vezom   - 0,500 kg", -0.5, "kg"},
      {">  15.12.2026 14:03:05   Vezom   1,234 kg  \t  Tare   0,500 kg", 1.234, "kg"},
      {"> 15/03/24 10:05:07   OP=002  N=000123  PLU=00000045  RUB=123.45  Vezom=1,500 kg", 1.5,
       "kg"},
      {">  15.12.2026 14:03:05   Vezom", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<WeightValue> weight = RecordLineWeight(c.line);
    const RecordedWeighing weighing = ToRecordedWeighing({"S", 7, c.line, weight, std::nullopt, "log-1", "", 0});
    EXPECT_EQ(weighing.value.has_value(), c.value.has_value());
    if (c.value) {
      EXPECT_DOUBLE_EQ(*weighing.value, *c.value);
    }
    EXPECT_EQ(weighing.unit, c.unit);
    EXPECT_EQ(weighing.line, c.line);
    EXPECT_EQ(weighing.time, "");
    EXPECT_EQ(weighing.log, "log-1");
  }
  // The stamp's moment, with the zone it was weighed in, before the line's text.
  const RecordedWeighing stamped = ToRecordedWeighing(
      {"S", 7, cases[0].line, std::nullopt, std::time_t{0}, "log-1", "2026-12-15T14:03:05+03:00", 2});
  // The moment passed in is 0, the start of 1970, so this time can only come from the ready-made
  // text, zone included.
  EXPECT_EQ(stamped.time, "2026-12-15T14:03:05+03:00");
  EXPECT_EQ(stamped.revision, 2);
}

// A mark reads as number, optional ".revision", optional log name. "10.3 log-a" gives {10, 3} in
// log-a and nothing in log-b, whose numbers count other records.
TEST(RecordedWeighingTest, BrokerMarksBelongToTheirLog) {
  struct Case {
    const char* mark;
    const char* log;
    MqttMark acknowledged;
  };
  const Case cases[] = {
      {"10 log-a", "log-a", {10, 0}},
      {"10 log-a", "log-b", {}},  // a new log: from its first record
      {"10", "log-start", {10, 0}},   // made before logs had an identity: the log at start's
      {"10", "log-b", {}},
      {"", "log-a", {}},
      {"10.3 log-a", "log-a", {10, 3}},  // record 10 as rewritten twice
      {"10.3 log-a", "log-b", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mark);
    const MqttMark mark = AcknowledgedIn(c.mark, "log-start", c.log);
    EXPECT_EQ(mark.number, c.acknowledged.number);
    EXPECT_EQ(mark.revision, c.acknowledged.revision);
    // Number 0 means nothing was acknowledged. Other marks must come back unchanged, revision
    // included, after being written out as text.
    if (mark.number != 0) {
      const MqttMark again = AcknowledgedIn(MarkText(mark, c.log), "", c.log);
      EXPECT_TRUE(again == mark) << MarkText(mark, c.log);
    }
  }
}

Reading Kilograms(double weight) { return WeightReading(ThousandthsOfKilogram, weight); }

// The weight is present only as text here, so the hub has to parse the number and unit out of it.
Reading LaboratoryLine(const char* stateField, const char* text) {
  Reading reading = StateReading(ReadingState::ScaleText);
  reading.StateField = stateField;
  reading.Text = text;
  return reading;
}

// The hub under a clock the test moves.
class HubTest : public ::testing::Test {
 protected:
  void SetUp() override { UseDisplayLocale("ru_RU.UTF-8"); }
  void TearDown() override { UseDisplayLocale(); }
  int64_t now = 1'000'000;
  // The lambda captures the fixture, not the number, so a later change of now is seen at the hub's
  // next look at the clock. now is declared first and thus has its value before the hub is built.
  IntegrationHub hub{[this] { return now; }};
};

TEST_F(HubTest, ReadingIsCurrentOnlyWhileSwitchedOnAndRenewed) {
  EXPECT_FALSE(hub.Reading().connected);
  EXPECT_FALSE(hub.Reading().value);
  EXPECT_FALSE(hub.Reading().ageMs) << "no reading yet";
  hub.SetCaption(Control::SpeedButton_PRT, "Настольные весы серии DQ-E (протокол N2)");
  hub.ShowReading(Kilograms(1.234));
  EXPECT_FALSE(hub.Reading().value) << "not switched on";
  EXPECT_EQ(hub.Reading().whyNotCurrent, "the display is not connected to a scale");
  // The reading shown earlier was kept: connecting is enough to make 1.234 current, without
  // another ShowReading.
  hub.ShowConnection(true);
  hub.ShowStatus(StatusStable);
  ReadingReport reading = hub.Reading();
  EXPECT_TRUE(reading.connected);
  EXPECT_DOUBLE_EQ(reading.value.value_or(0), 1.234);
  EXPECT_EQ(reading.unit, "kg");
  EXPECT_TRUE(reading.stable);
  EXPECT_FALSE(reading.zero);
  EXPECT_EQ(reading.source, "Настольные весы серии DQ-E (протокол N2)");

  now += 1200;
  EXPECT_EQ(hub.Reading().ageMs, 1200);
  // Looking at the reading does not renew it, so the age is now the limit plus the earlier 1200
  // ms.
  now += IntegrationHub::StaleAfterMs;
  EXPECT_FALSE(hub.Reading().connected) << "a reading not renewed is not current";
  EXPECT_EQ(hub.Reading().whyNotCurrent, "no reading from the scale for 4 s");
  EXPECT_FALSE(hub.Reading().value);
  Reading registration = Kilograms(2.25);
  registration.Registration = true;
  hub.ShowReading(registration);
  now += 10 * IntegrationHub::StaleAfterMs;
  EXPECT_TRUE(hub.Reading().connected) << "a printing scale's registration stands";
  EXPECT_FALSE(hub.MillisecondsToStale()) << "and never turns stale";

  hub.ShowReading(StateReading(ReadingState::NoLink));
  EXPECT_FALSE(hub.Reading().connected);
  EXPECT_EQ(hub.Reading().whyNotCurrent, "Нет связи");
  EXPECT_FALSE(hub.Reading().value);
  // connected tells whether the scale answers, not whether there is a weight, so value has to be
  // tested separately.
  hub.ShowReading(StateReading(ReadingState::NoNumber));
  EXPECT_TRUE(hub.Reading().connected) << "the scale answers, without a valid weight";
  EXPECT_EQ(hub.Reading().whyNotCurrent, "");
  EXPECT_FALSE(hub.Reading().value);
}

// A scale that stopped answering gives no reading, and a reading that turns
// stale says so in an event of its own.
TEST_F(HubTest, SilenceAndStalenessMakeTheReadingNotCurrentAtOnce) {
  hub.ShowConnection(true);
  hub.ShowReading(Kilograms(1.234));
  // A reading exactly StaleAfterMs old is still current; it turns stale one millisecond later,
  // hence the + 1.
  EXPECT_EQ(hub.MillisecondsToStale(), IntegrationHub::StaleAfterMs + 1);
  hub.ShowReading(StateReading(ReadingState::Lost));
  EXPECT_FALSE(hub.Reading().connected);
  EXPECT_FALSE(hub.Reading().value);
  EXPECT_EQ(hub.Reading().whyNotCurrent, "the scale does not answer");
  // Starting one below the last sequence number fetches just the newest event, and the zero
  // timeout keeps the call from waiting.
  const auto silent = hub.EventsAfter(hub.LastSequence() - 1, std::chrono::milliseconds(0));
  ASSERT_EQ(silent.size(), 1u);
  EXPECT_NE(silent[0].json.find("\"connected\": false"), std::string::npos) << silent[0].json;
  EXPECT_FALSE(hub.MillisecondsToStale()) << "nothing more to wait for";

  hub.ShowReading(Kilograms(0));
  EXPECT_TRUE(hub.Reading().connected) << "the scale's own zero";
  const uint64_t before = hub.LastSequence();
  now += 2000;
  hub.Refresh();
  EXPECT_EQ(hub.LastSequence(), before) << "still current";
  // The 2000 ms already passed are taken off the remaining time, so this brings the age to
  // StaleAfterMs + 1.
  now += *hub.MillisecondsToStale();
  EXPECT_EQ(hub.MillisecondsToStale(), 0) << "its event is due";
  // Passing time adds no event by itself; Refresh() does. Afterwards the wait is empty, not 0: 0
  // means due now, empty means nothing to wait for.
  hub.Refresh();
  EXPECT_FALSE(hub.MillisecondsToStale());
  const auto stale = hub.EventsAfter(before, std::chrono::milliseconds(0));
  ASSERT_EQ(stale.size(), 1u);
  EXPECT_NE(stale[0].json.find("\"connected\": false"), std::string::npos) << stale[0].json;
  hub.Refresh();
  EXPECT_EQ(hub.LastSequence(), before + 1) << "said once";

  // The scale gives the same zero again: current again, in one event.
  hub.ReadingRenewed();
  EXPECT_TRUE(hub.Reading().connected);
  EXPECT_EQ(hub.Reading().ageMs, 0);
  // The second renewal only restarts the age, so it adds no event: one for going stale and one for
  // being current again make before + 2.
  hub.ReadingRenewed();
  EXPECT_EQ(hub.LastSequence(), before + 2);
}

TEST_F(HubTest, TareTextGoesWithTheTareBitOnly) {
  hub.ShowConnection(true);
  hub.ShowReading(Kilograms(1.234));
  hub.SetCaption(Control::Label_Net, "Tare   0,500 kg");
  hub.ShowStatus(StatusNet | StatusTareText);
  EXPECT_TRUE(hub.Reading().net);
  EXPECT_EQ(hub.Reading().tareText, "Tare   0,500 kg");
  // The caption is still set; dropping the bit alone must hide it.
  hub.ShowStatus(StatusNet);
  EXPECT_EQ(hub.Reading().tareText, "");
}

// A laboratory scale sets no status bits: its own field says whether the
// weight is stable.
TEST_F(HubTest, LaboratoryScaleTellsStabilityInItsOwnField) {
  hub.ShowConnection(true);
  // ShowStatus() is not called in this test, so stability can come only from the reading's field.
  hub.ShowReading(LaboratoryLine("US,GS", "  1.234 kg"));
  EXPECT_FALSE(hub.Reading().stable);
  EXPECT_DOUBLE_EQ(hub.Reading().value.value_or(0), 1.234);
  hub.ShowReading(LaboratoryLine("ST,GS", "  1.234 kg"));
  EXPECT_TRUE(hub.Reading().stable);
  hub.ShowReading(StateReading(ReadingState::NoLink));
  EXPECT_FALSE(hub.Reading().stable) << "silent";
}

TEST_F(HubTest, EventsComeForChangesAndRecordsOnlyAndReadersFollowFromAnyPoint) {
  hub.ShowConnection(true);
  // Noted after ShowConnection(), so that an event from connecting is not counted below.
  const uint64_t start = hub.LastSequence();
  hub.ShowReading(Kilograms(1.0));
  hub.ShowReading(Kilograms(1.0));  // the same frame again
  hub.ShowStatus(0);                                  // nothing new either
  hub.ShowReading(Kilograms(1.5));
  hub.Recorded({"S", 3, ">  line", 1.5, "kg", "", "log-1"});
  const auto events = hub.EventsAfter(start, std::chrono::milliseconds(0));
  // Five calls give three events: 1.0, 1.5 and the record. The indexing below relies on this size,
  // hence an assertion that stops the test.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "weight");
  EXPECT_NE(events[0].json.find("\"text\": \"1,000 kg\""), std::string::npos);
  EXPECT_NE(events[1].json.find("\"value\": 1.5"), std::string::npos);
  EXPECT_EQ(events[2].name, "weighing");
  EXPECT_EQ(events[2].weighing.number, 3);
  // The given sequence number is itself excluded, so a reader passes the last one it has handled;
  // here just the weighing is left.
  EXPECT_EQ(hub.EventsAfter(events[1].sequence, std::chrono::milliseconds(0)).size(), 1u);
  EXPECT_TRUE(hub.EventsAfter(hub.LastSequence(), std::chrono::milliseconds(0)).empty());
}

TEST_F(HubTest, ClosingWakesAWaitingReader) {
  std::thread closer([this] {
    // Gives the main thread time to enter its wait before the hub is closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    hub.Close();
  });
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(hub.EventsAfter(hub.LastSequence(), std::chrono::seconds(10)).empty());
  // Five seconds lies far above the 50 ms delay and well below the 10 s timeout, so a slow machine
  // passes while a reader left to time out fails.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  // A std::thread destroyed while joinable ends the program. The checks above are therefore
  // EXPECT, which carries on to this line after a failure.
  closer.join();
}

}  // namespace
}  // namespace scale
