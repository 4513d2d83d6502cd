#pragma once
#include <cstdint>
#include <string>

namespace scale {

// How a decoder turns the raw count of an answer into the current reading.
struct WeightScale {
  double Factor;            // raw × Factor = Weight, in the unit of the answer
  float MinWeight;          // threshold of a new weighing, same unit
  const char* PanelFormat;  // the number on the panel
  const char* Unit;         // "kg" or "g"
  const char* TextFormat;   // the number of WeightText, in kilograms
  double TextFactor;        // Weight × TextFactor = kilograms
};

inline constexpr WeightScale ThousandthsOfKilogram{0.001, 0.005f, "%.3f", "kg", "%.3f", 1.0};
inline constexpr WeightScale HundredthsOfKilogram{0.01, 0.05f, "%.2f", "kg", "%.2f", 1.0};
inline constexpr WeightScale TenthsOfKilogram{0.1, 1.0f, "%.1f", "kg", "%.1f", 1.0};
inline constexpr WeightScale WholeKilograms{1.0, 1.0f, "%f", "kg", "%f", 1.0};
inline constexpr WeightScale TenthsOfGram{0.1, 1.0f, "%.1f", "g", "%.4f", 0.001};

// Sets Weight, MinWeight and WeightText from the raw count and answers the
// panel text: "1,234 kg" / "- 1,234 kg" with WeightText "1,234" / "-1,234".
// The sign only selects the texts; Weight is the magnitude.
std::string SetReading(const WeightScale& scale, uint32_t raw, bool negative);

}  // namespace scale
