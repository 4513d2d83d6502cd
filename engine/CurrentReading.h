#pragma once
#include <cstdint>
#include <string>

namespace scale {

// The reading every decoder publishes. Written on the exchange thread only.
struct CurrentReading {
  float Weight = 0;        // magnitude, in the unit of the frame
  float MinWeight = 0;     // threshold of a new weighing, same unit
  std::string WeightText;  // kilograms, no unit, "-" when negative
  float StableWeight = 0;  // last stable weight handed over
  bool Recorded = false;   // the load on the scale was handed over already
  float LastWeight = 0;    // last weight handed over by the changed-weighing rule
};

extern CurrentReading Reading;

// Panel caption, then the pop-up window while the main window is in the
// notification area.
void PublishText(const std::string& text);
// The pop-up half of PublishText alone.
void PublishPopup(const std::string& text);
// PublishText for a text the panel drops to when the scale fell silent: it
// stands for no reading. Those who follow the panel (the integrations) ask
// PublishingSilence() while they are handed the caption.
void PublishSilence(const std::string& text);
bool PublishingSilence();

// Hands a weighing over when it settles above the threshold at a new value.
void CheckStableWeighing(float weight, uint8_t status);
// Hands a weighing over whenever it changes above the threshold.
void CheckChangedWeighing(float weight);

}  // namespace scale
