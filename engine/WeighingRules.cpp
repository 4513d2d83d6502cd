#include "engine/WeighingRules.h"

#include "engine/PanelState.h"
#include "engine/WeighingOutput.h"

namespace scale {

WeighingRuleState Rules;

void CheckStableWeighing(float weight, uint8_t status) {
  // Written so that an unordered comparison (NaN) counts as empty.
  if (!(weight > Rules.MinWeight)) {
    Rules.Recorded = false;
    Rules.StableWeight = 0;
    // The scale was seen empty: the next load is put on in front of the
    // display, and recorded.
    OutputArmed = true;
    return;
  }
  if ((status & StatusStable) && Rules.StableWeight != weight) {
    Rules.StableWeight = weight;
    RecordWeighing();
    Rules.Recorded = true;
  }
}

void CheckChangedWeighing(float weight) {
  if (!(weight > Rules.MinWeight)) {
    OutputArmed = true;  // seen empty, as above
    return;
  }
  if (weight != Rules.LastWeight) {
    Rules.LastWeight = weight;
    Rules.Recorded = false;
    RecordWeighing();
  }
}

}  // namespace scale
