#pragma once
#include <cstdint>

namespace scale::testing {

// A UDP port that nothing holds at the moment.
uint16_t FreeUdpPort();

}  // namespace scale::testing
