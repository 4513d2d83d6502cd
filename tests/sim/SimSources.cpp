// The simulator is an executable of its own; its logic is compiled in here as
// well, so that the tests can reach it without starting a process.
#include "tools/scale-sim/Counts.cpp"
#include "tools/scale-sim/Log.cpp"
#include "tools/scale-sim/NetAnswers.cpp"
#include "tools/scale-sim/Options.cpp"
#include "tools/scale-sim/ScaleState.cpp"
#include "tools/scale-sim/Script.cpp"
#include "tools/scale-sim/SerialAnswers.cpp"
