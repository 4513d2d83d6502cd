#include "engine/serial/SerialWeight.h"

#include "base/Format.h"
#include "engine/CurrentReading.h"

namespace scale {

std::string SetReading(const WeightScale& scale, uint32_t raw, bool negative) {
  // Worked out in extended precision, kept in single precision.
  Reading.Weight = static_cast<float>(static_cast<long double>(raw) * scale.Factor);
  Reading.MinWeight = scale.MinWeight;
  const std::string number = DisplayFormat(scale.PanelFormat, Reading.Weight);
  const std::string kilograms =
      DisplayFormat(scale.TextFormat, static_cast<double>(Reading.Weight) * scale.TextFactor);
  Reading.WeightText = (negative ? "-" : "") + kilograms;
  return (negative ? "- " : "") + number + " " + scale.Unit;
}

}  // namespace scale
