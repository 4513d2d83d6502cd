#include <gtest/gtest.h>

#include "engine/WeighingRules.h"
#include "engine/EngineReset.h"
#include "engine/PanelState.h"
#include "engine/WeighingOutput.h"
#include "support/EngineState.h"

namespace scale {
namespace {

using testing::CountingOutput;

class WeighingRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngine();
    Rules.MinWeight = 0.005f;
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
    CheckStableWeighing(step.weight, step.status);
    ASSERT_EQ(static_cast<int>(output.Weighings.size()), step.handedOverSoFar) << step.weight;
    EXPECT_EQ(Rules.Recorded, step.recordedAfter) << step.weight;
  }
  ASSERT_EQ(output.Weighings.size(), 3u);
  EXPECT_FALSE(output.Weighings[0].Recorded);
  EXPECT_TRUE(output.Weighings[1].Recorded);
  EXPECT_FALSE(output.Weighings[2].Recorded);
}

TEST_F(WeighingRulesTest, WeightAtOrBelowTheThresholdIsEmpty) {
  for (float weight : {0.004f, 0.005f}) {
    Rules.Recorded = true;
    Rules.StableWeight = 1.0f;
    CheckStableWeighing(weight, 0x80);
    EXPECT_FALSE(Rules.Recorded) << weight;
    EXPECT_EQ(Rules.StableWeight, 0.0f) << weight;
  }
  EXPECT_TRUE(output.Weighings.empty());
}

TEST_F(WeighingRulesTest, ChangedRuleHandsOverEachNewWeightAndNotTheSameOneAfterAnEmptyScale) {
  for (float weight : {0.5f, 0.5f, 0.6f, 0.0f, 0.6f}) CheckChangedWeighing(weight);
  ASSERT_EQ(output.Weighings.size(), 2u);
  EXPECT_FALSE(output.Weighings[0].Recorded);
  EXPECT_FALSE(output.Weighings[1].Recorded);
  EXPECT_EQ(Rules.LastWeight, 0.6f);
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
      {"stable, zero", [](float w) { CheckStableWeighing(w, StatusStable | StatusZero); }, 0.0f, true},
      {"stable, at the threshold", [](float w) { CheckStableWeighing(w, 0); }, 0.005f, true},
      {"stable, moving load", [](float w) { CheckStableWeighing(w, 0); }, 0.8f, false},
      {"changed, zero", CheckChangedWeighing, 0.0f, true},
  };
  for (const auto& c : cases) {
    OutputArmed = false;
    c.check(c.weight);
    EXPECT_EQ(OutputArmed, c.arms) << c.rule;
  }
}

}  // namespace
}  // namespace scale
