#pragma once
#include <cstdint>

namespace scale {

// Types WeightText into the program that has the keyboard focus, in the mode
// EmulKey chooses. Exchange thread.
void TypeWeighing();

}  // namespace scale
