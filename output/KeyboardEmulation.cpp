// Stand-in until keyboard emulation lands.
#include "output/KeyboardEmulation.h"

namespace scale {

void TypeWeighing() {}

}  // namespace scale
