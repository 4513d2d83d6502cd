#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace scale {

struct WeightValue {
  double value = 0;
  std::string unit;  // "kg", "g", or what a laboratory scale wrote
};

// The number and unit of a weight as the display shows it: "1,234 kg",
// "- 1,234 kg", "123,4 g", "  1.234 kg" (either decimal separator). Nothing
// for a text without a number: "- - -", "Нет связи", "".
std::optional<WeightValue> ParseWeightText(std::string_view text);

}  // namespace scale
