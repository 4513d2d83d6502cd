/*
 * Checks what a Reading becomes on its way out: its panel text, its kilogram text and the number
 * it reports, and then which front end calls PublishReading makes for it. The publishing tests
 * compare whole lists of recorded calls, so a call too many fails them just as a missing one does.
 * Engine state outlives a call to PublishReading, which makes the order of the published readings
 * part of each test. The expected texts need the Russian locale that the fixture sets, for the
 * decimal comma and for the state messages.
 */
#include <gtest/gtest.h>

#include "base/Format.h"
#include "engine/EngineState.h"
#include "support/EngineState.h"
#include "engine/MainWindowFields.h"
#include "engine/Publication.h"
#include "engine/Reading.h"
#include "support/EngineState.h"
#include "support/RecordingFrontEnd.h"

namespace scale {
namespace {

using testing::RecordingFrontEnd;

class ReadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RemakeEngine();
    UseDisplayLocale("ru_RU.UTF-8");
  }
  void TearDown() override {
    RemakeEngine();
    UseDisplayLocale();
  }
};

// Works on its own copy, so the caller's reading keeps its sign and can be published again later,
// as the popup steps do.
Reading Negative(Reading reading) {
  reading.Negative = true;
  return reading;
}

// Builds a reading that carries the scale's own text. The panel shows that text unchanged, spaces
// included, while value and unit are taken out of it: "  12.3456g" reports 12.3456 and "g".
Reading Line(const char* stateField, const char* text) {
  Reading reading = StateReading(ReadingState::ScaleText);
  reading.StateField = stateField;
  reading.Text = text;
  return reading;
}

TEST_F(ReadingTest, EveryTextOfAReadingComesFromItsValue) {
  struct Case {
    Reading reading;
    const char* panel;
    const char* kilograms;
    // Empty when there is nothing to report; the unit is then not compared.
    std::optional<double> value;
    const char* unit;
  };
  // The count is in steps of the given unit: 12345 tenths of a gram is 1234.5 g on the panel, but
  // 1.2345 kg in the kilogram text. A minus sign is followed by a space on the panel only.
  // NoNumber still gives "0" as kilogram text although it reports no value.
  const Case cases[] = {
      {CountReading(ThousandthsOfKilogram, 1234, false), "1,234 kg", "1,234", 1.234, "kg"},
      {CountReading(ThousandthsOfKilogram, 65535, true), "- 65,535 kg", "-65,535", -65.535, "kg"},
      {CountReading(TenthsOfGram, 12345, false), "1234,5 g", "1,2345", 1234.5, "g"},
      {CountReading(HundredthsOfKilogram, 1, true), "- 0,01 kg", "-0,01", -0.01, "kg"},
      {CountReading(TenthsOfKilogram, 7, false), "0,7 kg", "0,7", 0.7, "kg"},
      {CountReading(WholeKilograms, 12, false), "12,00 kg", "12,00", 12.0, "kg"},
      {WeightReading(ThousandthsOfKilogram, 1500 * 0.001), "1,500 kg", "1,500", 1.5, "kg"},
      // Half a step between two: the number reported is the one shown.
      {WeightReading(ThousandthsOfKilogram, 1.2345), "1,234 kg", "1,234", 1.234, "kg"},
      {StateReading(ReadingState::NoNumber), "- - -", "0", std::nullopt, ""},
      {StateReading(ReadingState::Lost), "Нет связи", "", std::nullopt, ""},
      {StateReading(ReadingState::NoLink), "Нет связи", "", std::nullopt, ""},
      {StateReading(ReadingState::NoData), "Нет данных", "", std::nullopt, ""},
      {StateReading(ReadingState::Blank), "", "", std::nullopt, ""},
      {Line("ST,GS", "  12.3456g"), "  12.3456g", "", 12.3456, "g"},
      {Line("US,GS", "  ------ "), "  ------ ", "", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.panel);
    EXPECT_EQ(PanelText(c.reading), c.panel);
    EXPECT_EQ(KilogramText(c.reading), c.kilograms);
    const auto reported = ReportedValue(c.reading);
    // Must be an ASSERT: once both sides agree, a reported value means that c.value holds a number
    // to dereference below.
    ASSERT_EQ(reported.has_value(), c.value.has_value());
    if (!reported) continue;
    EXPECT_DOUBLE_EQ(reported->value, *c.value);
    EXPECT_EQ(reported->unit, c.unit);
  }
  // Both lines carry the same weight text, so only the state field, ST or US, can decide the
  // answer.
  EXPECT_TRUE(StableByItsOwnWord(Line("ST,GS", "  1.000 g")));
  EXPECT_FALSE(StableByItsOwnWord(Line("US,GS", "  1.000 g")));
}

// A scale that streams one weight throughout is handed on once; the front
// end only hears that it is still current.
TEST_F(ReadingTest, AReadingEqualToTheOneBeforeWakesNobody) {
  RecordingFrontEnd frontEnd;
  const Reading weight = CountReading(ThousandthsOfKilogram, 1234, false);
  for (int frame = 0; frame < 5; ++frame) PublishReading(weight);
  EXPECT_EQ(frontEnd.Calls(), std::vector<std::string>{"Panel_Scale=1,234 kg"});
  // The sign alone makes a reading different from the one before, so this one is handed on.
  PublishReading(Negative(weight));
  PublishReading(StateReading(ReadingState::NoLink));
  PublishReading(StateReading(ReadingState::NoLink));
  EXPECT_EQ(frontEnd.Calls(), (std::vector<std::string>{"Panel_Scale=1,234 kg", "Panel_Scale=- 1,234 kg",
                                                        "Panel_Scale=Нет связи"}));
  // The stored copies hold the last reading even though its second publication made no call.
  EXPECT_EQ(ReadingCopy(), StateReading(ReadingState::NoLink));
  EXPECT_EQ(CaptionCopy(Control::Panel_Scale), "Нет связи");

  // After a reset the first reading is handed on whatever it is: the front
  // end's designed caption may differ.
  testing::ForgetPublished();
  frontEnd.Clear();
  PublishReading(StateReading(ReadingState::Blank));
  EXPECT_EQ(frontEnd.Calls(), std::vector<std::string>{"Panel_Scale="});
}

TEST_F(ReadingTest, PopupShowsTheReadingOnlyWhileInTheNotificationAreaAndSwitchedOn) {
  RecordingFrontEnd frontEnd;
  MainWindowFields& window = SlaceDlg();
  window.EDisplayTop = 100;
  const Reading weight = CountReading(ThousandthsOfKilogram, 1234, false);
  struct Step {
    bool tray;
    int32_t on;
    Reading reading;
    std::vector<std::string> calls;
  };
  // Each step starts from what the one before left published. In the third step the weight equals
  // the reading already on the panel, so only the popup call is expected.
  const Step steps[] = {
      {false, 1, weight, {"Panel_Scale=1,234 kg"}},
      {true, 0, weight, {}},
      // Wanted now: the reading on the panel shows at once, and only once.
      {true, 1, weight, {"ShowPopupWeight=1,234 kg@100,0"}},
      {true, 1, weight, {}},
      {true, 1, Negative(weight), {"Panel_Scale=- 1,234 kg", "ShowPopupWeight=- 1,234 kg@100,0"}},
      {false, 1, weight, {"Panel_Scale=1,234 kg"}},
  };
  for (const Step& step : steps) {
    // Drops the calls of earlier steps, so that step.calls lists what this step alone causes.
    frontEnd.Clear();
    window.TrayIconVisible = step.tray;
    window.EDisplayOn = step.on;
    PublishReading(step.reading);
    // The message prints both flags side by side: "10" is the step in the tray with the display
    // switched off.
    EXPECT_EQ(frontEnd.Calls(), step.calls) << step.tray << step.on;
  }
}

}  // namespace
}  // namespace scale
