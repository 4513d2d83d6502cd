/*
 * Feeds weights by hand into the stable and the changed rule and checks what reaches the output.
 * Both rules keep their memory in the shared Reading, so the steps of a test build on one another
 * and their order matters. The fixture resets the engine before each test, and the last test
 * follows a text to the panel and the pop-up.
 */
#include <gtest/gtest.h>

#include "engine/CurrentReading.h"
#include "engine/EngineReset.h"
#include "engine/MainWindowFields.h"
#include "support/EngineState.h"
#include "support/RecordingFrontEnd.h"

namespace scale {
namespace {

using testing::CountingOutput;
using testing::RecordingFrontEnd;

class CurrentReadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngine();
    Reading.MinWeight = 0.005f;
  }
  CountingOutput output;
};

TEST_F(CurrentReadingTest, StableRuleRecordsEachLoadOnceAndRewritesWhenItSettlesElsewhere) {
  struct Step {
    float weight;
    uint8_t status;
    int handedOverSoFar;
    bool recordedAfter;
  };
  const Step steps[] = {
      {1.250f, 0x80, 1, true},   // first settle: a new record
      {1.250f, 0x80, 1, true},   // same stable weight: nothing
      {1.400f, 0x00, 1, true},   // unstable: neither hands over nor resets
      {1.300f, 0x80, 2, true},   // settles at another weight: rewrite
      {0.000f, 0xC0, 2, false},  // back to zero: reset
      {1.300f, 0x80, 3, true},   // next load: a new record
  };
  for (const Step& step : steps) {
    CheckStableWeighing(step.weight, step.status);
    ASSERT_EQ(static_cast<int>(output.Weighings.size()), step.handedOverSoFar) << step.weight;
    EXPECT_EQ(Reading.Recorded, step.recordedAfter) << step.weight;
  }
  ASSERT_EQ(output.Weighings.size(), 3u);
  // The flag handed over is the one from before this weighing: false for 1.250, a new record; true
  // for 1.300, which replaces it; false again once zero has reset it.
  EXPECT_FALSE(output.Weighings[0].Recorded);
  EXPECT_TRUE(output.Weighings[1].Recorded);
  EXPECT_FALSE(output.Weighings[2].Recorded);
}

TEST_F(CurrentReadingTest, WeightAtOrBelowTheThresholdIsEmpty) {
  // 0.005 equals the fixture's MinWeight, so the limit itself counts as empty. Both fields are
  // filled first, so that the reset shows.
  for (float weight : {0.004f, 0.005f}) {
    Reading.Recorded = true;
    Reading.StableWeight = 1.0f;
    CheckStableWeighing(weight, 0x80);
    EXPECT_FALSE(Reading.Recorded) << weight;
    EXPECT_EQ(Reading.StableWeight, 0.0f) << weight;
  }
  EXPECT_TRUE(output.Weighings.empty());
}

TEST_F(CurrentReadingTest, ChangedRuleHandsOverEachNewWeightAndNotTheSameOneAfterAnEmptyScale) {
  // 0.5 goes out, its repeat does not, 0.6 goes out; the zero leaves LastWeight at 0.6, so the
  // second 0.6 is no change.
  for (float weight : {0.5f, 0.5f, 0.6f, 0.0f, 0.6f}) CheckChangedWeighing(weight);
  ASSERT_EQ(output.Weighings.size(), 2u);
  EXPECT_FALSE(output.Weighings[0].Recorded);
  EXPECT_FALSE(output.Weighings[1].Recorded);
  EXPECT_EQ(Reading.LastWeight, 0.6f);
}

TEST_F(CurrentReadingTest, PopupShowsTheTextOnlyWhileInTheNotificationAreaAndSwitchedOn) {
  RecordingFrontEnd frontEnd;
  MainWindowFields& window = SlaceDlg();
  window.EDisplayTop = 100;
  struct Case {
    bool tray;
    int32_t on;
    bool shown;
  };
  for (const Case& c : {Case{false, 1, false}, Case{true, 0, false}, Case{true, 1, true}}) {
    frontEnd.Clear();
    window.TrayIconVisible = c.tray;
    window.EDisplayOn = c.on;
    PublishText("1,234 kg");
    EXPECT_EQ(frontEnd.CallsStartingWith("Panel_Scale=1,234 kg").size(), 1u);
    // The place reads top, then left: 100 as set above, 0 as after the reset.
    EXPECT_EQ(frontEnd.CallsStartingWith("ShowPopupWeight=1,234 kg@100,0").size(), c.shown ? 1u : 0u)
        << c.tray << c.on;
  }
  EXPECT_EQ(CaptionCopy(Control::Panel_Scale), "1,234 kg");
}

}  // namespace
}  // namespace scale
