#pragma once
#include "tools/scale-sim/ScaleState.h"
#include "tools/scale-sim/Script.h"
#include "tools/scale-sim/SimMode.h"

namespace scale::sim {

// Holds SIGINT and SIGTERM back from their default action, so that they end
// the run loop cleanly; done first thing in main.
void BlockStopSignals();

// Runs the scale until a quit step, SIGINT or SIGTERM, or, when steps are
// read from stdin, the end of stdin (after the steps read before it).
// Answers the exit code.
int RunSimulator(SimMode& mode, ScaleState& scale, StepQueue& script, bool readStdin);

}  // namespace scale::sim
