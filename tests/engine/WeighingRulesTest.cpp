#include <gtest/gtest.h>

#include "engine/EngineState.h"
#include "engine/WeighingRules.h"
#include "engine/PanelState.h"
#include "engine/WeighingOutput.h"
#include "support/EngineState.h"

namespace scale {
namespace {

using testing::CountingOutput;

Reading Kilograms(float weight) { return WeightReading(ThousandthsOfKilogram, weight); }
void Stable(float weight, uint8_t status) { CheckStableWeighing(weight, status, Kilograms(weight)); }
void Changed(float weight) { CheckChangedWeighing(weight, Kilograms(weight)); }

class WeighingRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RemakeEngine();
    Engine().Rules.MinWeight = 0.005f;
  }
  CountingOutput output;
};

TEST_F(WeighingRulesTest, StableRuleRecordsEachLoadOnceAndRewritesWhenItSettlesElsewhere) {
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
    Stable(step.weight, step.status);
    ASSERT_EQ(static_cast<int>(output.Weighings.size()), step.handedOverSoFar) << step.weight;
    EXPECT_EQ(Engine().Rules.Recorded, step.recordedAfter) << step.weight;
  }
  ASSERT_EQ(output.Weighings.size(), 3u);
  EXPECT_FALSE(output.Weighings[0].Recorded);
  EXPECT_TRUE(output.Weighings[1].Recorded);
  EXPECT_FALSE(output.Weighings[2].Recorded);
  // Each hands over the reading it was given.
  EXPECT_EQ(output.Weighings[1].PanelText, PanelText(Kilograms(1.300f)));
}

TEST_F(WeighingRulesTest, WeightAtOrBelowTheThresholdIsEmpty) {
  for (float weight : {0.004f, 0.005f}) {
    Engine().Rules.Recorded = true;
    Engine().Rules.StableWeight = 1.0f;
    Stable(weight, 0x80);
    EXPECT_FALSE(Engine().Rules.Recorded) << weight;
    EXPECT_EQ(Engine().Rules.StableWeight, 0.0f) << weight;
  }
  EXPECT_TRUE(output.Weighings.empty());
}

TEST_F(WeighingRulesTest, ChangedRuleHandsOverEachNewWeightAndNotTheSameOneAfterAnEmptyScale) {
  for (float weight : {0.5f, 0.5f, 0.6f, 0.0f, 0.6f}) Changed(weight);
  ASSERT_EQ(output.Weighings.size(), 2u);
  EXPECT_FALSE(output.Weighings[0].Recorded);
  EXPECT_FALSE(output.Weighings[1].Recorded);
  EXPECT_EQ(Engine().Rules.LastWeight, 0.6f);
}

// The output is armed by a load handed over (which only arms it) or by the
// scale seen empty, under either rule; a load above the threshold that does
// not settle arms nothing.
TEST_F(WeighingRulesTest, AnEmptyScaleArmsTheOutput) {
  const struct {
    const char* rule;
    void (*check)(float);
    float weight;
    bool arms;
  } cases[] = {
      {"stable, zero", [](float w) { Stable(w, StatusStable | StatusZero); }, 0.0f, true},
      {"stable, at the threshold", [](float w) { Stable(w, 0); }, 0.005f, true},
      {"stable, moving load", [](float w) { Stable(w, 0); }, 0.8f, false},
      {"changed, zero", Changed, 0.0f, true},
  };
  for (const auto& c : cases) {
    Engine().OutputArmed = false;
    c.check(c.weight);
    EXPECT_EQ(Engine().OutputArmed, c.arms) << c.rule;
  }
}

}  // namespace
}  // namespace scale
