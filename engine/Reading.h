#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "base/WeightText.h"

namespace scale {

// How a scale's count becomes a weight, and how the weight is written.
struct WeightScale {
  double Factor;            // count × Factor = weight, in Unit
  float MinWeight;          // threshold of a new weighing, in Unit
  const char* PanelFormat;  // the number on the panel
  const char* Unit;         // "kg" or "g"
  const char* TextFormat;   // the number typed and logged, in kilograms
  double TextFactor;        // weight × TextFactor = kilograms
};

inline constexpr WeightScale ThousandthsOfKilogram{0.001, 0.005f, "%.3f", "kg", "%.3f", 1.0};
inline constexpr WeightScale HundredthsOfKilogram{0.01, 0.05f, "%.2f", "kg", "%.2f", 1.0};
inline constexpr WeightScale TenthsOfKilogram{0.1, 1.0f, "%.1f", "kg", "%.1f", 1.0};
// "%f" writes two decimals in this program.
inline constexpr WeightScale WholeKilograms{1.0, 1.0f, "%f", "kg", "%f", 1.0};
inline constexpr WeightScale TenthsOfGram{0.1, 1.0f, "%.1f", "g", "%.4f", 0.001};

// A reading the scale gave is current for this long after the answer that
// gave it, on the panel and in the integrations alike; a scale that polls
// or streams answers several times within it.
inline constexpr uint32_t ReadingLifetimeMs = 3000;

// What the weight panel stands for.
enum class ReadingState : uint8_t {
  Blank,      // nothing chosen yet: an empty panel
  Weight,     // a weight the scale gave
  NoNumber,   // an answer in a unit that is not shown: "- - -"
  ScaleText,  // a line the scale wrote itself, shown as it came
  Lost,       // "Нет связи": the scale stopped answering; told on the pop-up too
  NoLink,     // "Нет связи"
  NoData,     // "Нет данных": a printing scale that has not reported yet
};

// One reading of the scale, as the decoders hand it out. Every text of it
// (the panel, the kilograms typed and logged, the number the integrations
// report) is made from it by the functions below, and nowhere else.
struct Reading {
  ReadingState State = ReadingState::Blank;
  double Weight = 0;  // magnitude, in Scale->Unit
  const WeightScale* Scale = &ThousandthsOfKilogram;
  bool Negative = false;
  // ScaleText: the weight field and the state field ("ST,GS") as written.
  std::string Text;
  std::string StateField;
  // The weight of a printing scale's registration: it stands until the next
  // one and never goes out of date.
  bool Registration = false;

  bool operator==(const Reading&) const = default;
};

// A weight of `count` in the scale's steps; the weight is kept in single
// precision, worked out in extended precision, as the scales' own displays do.
Reading CountReading(const WeightScale& scale, uint32_t count, bool negative);
// A weight computed by the caller, kept as it is.
Reading WeightReading(const WeightScale& scale, double weight);
Reading StateReading(ReadingState state);

// Whether the reading is one the scale gave just now, and not a state.
bool FromScale(const Reading& reading);
// A reading the scale gave that is current only for ReadingLifetimeMs.
bool Expires(const Reading& reading);
// A line of a laboratory scale says in its state field whether it is stable.
bool StableByItsOwnWord(const Reading& reading);

// The text of the weight panel: "1,234 kg", "- 1234,5 g", "Нет связи".
std::string PanelText(const Reading& reading);
// Kilograms without a unit, typed and logged: "1,234", "-1,2345"; "0" for
// an answer without a number.
std::string KilogramText(const Reading& reading);

// The number the integrations report and the log records: signed, rounded
// as the panel shows it; none without one.
std::optional<WeightValue> ReportedValue(const Reading& reading);

}  // namespace scale
