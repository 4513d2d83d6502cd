/*
 * Builds readings from counts, computed weights or bare states, and derives from them the texts
 * and the number shown, logged and reported. The sign travels apart from the magnitude, so each
 * output adds it itself. A reading keeps only a pointer to its WeightScale, which must therefore
 * outlive it.
 */
#include "engine/Reading.h"

#include <cstdlib>

#include "base/Format.h"
#include "base/WeightText.h"

namespace scale {

Reading CountReading(const WeightScale& scale, uint32_t count, bool negative) {
  // The narrowing to float rounds the extended product once; the weight is then stored as a double
  // holding that float value.
  Reading reading = WeightReading(
      scale, static_cast<float>(static_cast<long double>(count) * scale.Factor));
  reading.Negative = negative;
  return reading;
}

Reading WeightReading(const WeightScale& scale, double weight) {
  Reading reading;
  reading.State = ReadingState::Weight;
  reading.Weight = weight;
  reading.Scale = &scale;
  return reading;
}

Reading StateReading(ReadingState state) {
  Reading reading;
  reading.State = state;
  return reading;
}

bool FromScale(const Reading& reading) {
  switch (reading.State) {
    case ReadingState::Weight:
    case ReadingState::NoNumber:
    case ReadingState::ScaleText: return true;
    default: return false;
  }
}

// A registration is excluded, so PublishReading starts no lifetime for it and LoseSilentReading
// leaves it standing.
bool Expires(const Reading& reading) { return FromScale(reading) && !reading.Registration; }

bool StableByItsOwnWord(const Reading& reading) {
  // A search confined to position 0 is a prefix test: "ST,GS" passes, "US,GS" does not.
  return reading.State == ReadingState::ScaleText && reading.StateField.rfind("ST,", 0) == 0;
}

std::string PanelText(const Reading& reading) {
  switch (reading.State) {
    case ReadingState::Weight:
      return (reading.Negative ? "- " : "") + DisplayFormat(reading.Scale->PanelFormat, reading.Weight) +
             " " + reading.Scale->Unit;
    case ReadingState::NoNumber: return "- - -";
    case ReadingState::ScaleText: return reading.Text;
    case ReadingState::Lost:
    case ReadingState::NoLink: return "Нет связи";
    case ReadingState::NoData: return "Нет данных";
    case ReadingState::Blank: break;
  }
  return "";
}

std::string KilogramText(const Reading& reading) {
  if (reading.State == ReadingState::NoNumber) return "0";
  if (reading.State != ReadingState::Weight) return "";
  // With TenthsOfGram, a count of 12345 is 1234.5 g; times 0.001 and written with "%.4f" it
  // becomes 1,2345.
  return (reading.Negative ? "-" : "") +
         DisplayFormat(reading.Scale->TextFormat, reading.Weight * reading.Scale->TextFactor);
}

std::optional<WeightValue> ReportedValue(const Reading& reading) {
  if (reading.State == ReadingState::ScaleText) return ParseWeightText(reading.Text);
  if (reading.State != ReadingState::Weight) return std::nullopt;
  // The digits the panel shows, rounded by the same formatting: a weight
  // half a step between two (1.2345 shown as 1,234) reads as the panel does.
  const std::string digits = PlainFormat(reading.Scale->PanelFormat, reading.Weight);
  const double shown = std::strtod(digits.c_str(), nullptr);
  return WeightValue{reading.Negative ? -shown : shown, reading.Scale->Unit};
}

}  // namespace scale
