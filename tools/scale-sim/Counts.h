#pragma once
#include <cstdint>

namespace scale::sim {

// A weight as the scales put it on the wire: a number of unit steps and a
// sign. The magnitude is held at the largest count the field can carry, as
// a scale past its capacity keeps showing its maximum.
struct Count {
  uint32_t magnitude = 0;
  bool negative = false;  // never set for a count of 0
};

Count CountOf(double kilograms, double stepKg, uint32_t maxCount);

}  // namespace scale::sim
