#include "engine/WeighingRules.h"

#include "engine/EngineState.h"
#include "engine/PanelState.h"
#include "engine/WeighingOutput.h"

namespace scale {

void CheckStableWeighing(float weight, uint8_t status, const Reading& shown) {
  EngineState& engine = Engine();
  // Written so that an unordered comparison (NaN) counts as empty.
  if (!(weight > engine.Rules.MinWeight)) {
    engine.Rules.Recorded = false;
    engine.Rules.StableWeight = 0;
    // The scale was seen empty: the next load is put on in front of the
    // display, and recorded.
    engine.OutputArmed = true;
    return;
  }
  if ((status & StatusStable) && engine.Rules.StableWeight != weight) {
    engine.Rules.StableWeight = weight;
    RecordWeighing(shown);
    engine.Rules.Recorded = true;
  }
}

void CheckChangedWeighing(float weight, const Reading& shown) {
  EngineState& engine = Engine();
  if (!(weight > engine.Rules.MinWeight)) {
    engine.OutputArmed = true;  // seen empty, as above
    return;
  }
  if (weight != engine.Rules.LastWeight) {
    engine.Rules.LastWeight = weight;
    engine.Rules.Recorded = false;
    RecordWeighing(shown);
  }
}

}  // namespace scale
