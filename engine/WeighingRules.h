#pragma once
#include <cstdint>

#include "engine/Reading.h"

namespace scale {

// The state of the rules that hand weighings over. Exchange thread only.
struct WeighingRuleState {
  float MinWeight = 0;     // threshold of a new weighing, in the unit of the reading
  float StableWeight = 0;  // last stable weight handed over
  bool Recorded = false;   // the load on the scale was handed over already
  float LastWeight = 0;    // last weight handed over by the changed-weighing rule
};

// Hands the reading shown over when its weight (in the scale's count, which
// the threshold is of) settles above the threshold at a new value.
void CheckStableWeighing(float weight, uint8_t status, const Reading& shown);
// Hands the reading shown over whenever its weight changes above the threshold.
void CheckChangedWeighing(float weight, const Reading& shown);

}  // namespace scale
