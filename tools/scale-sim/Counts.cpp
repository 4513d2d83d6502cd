/*
 * Rounds a weight to the nearest whole step and caps the count.
 */
#include "tools/scale-sim/Counts.h"

#include <cmath>

namespace scale::sim {

Count CountOf(double kilograms, double stepKg, uint32_t maxCount) {
  const double steps = std::round(std::fabs(kilograms) / stepKg);
  Count count;
  count.magnitude = steps >= maxCount ? maxCount : static_cast<uint32_t>(steps);
  // -0.0004 kg in 0.001 kg steps rounds to 0 and so loses its sign.
  count.negative = kilograms < 0 && count.magnitude != 0;
  return count;
}

}  // namespace scale::sim
