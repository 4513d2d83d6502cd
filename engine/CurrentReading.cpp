/*
 * Shows the current reading on the panel and in the pop-up, and decides when a weight counts as a
 * new weighing to hand over.
 */
#include "engine/CurrentReading.h"

#include <atomic>

#include "engine/MainWindowFields.h"
#include "engine/PanelState.h"
#include "engine/Publication.h"
#include "engine/WeighingOutput.h"

namespace scale {

CurrentReading Reading;

namespace {

// Set only while the exchange thread publishes a silent scale's text.
std::atomic<bool> SilencePublished{false};

}  // namespace

void PublishText(const std::string& text) {
  SetCaption(Control::Panel_Scale, text);
  PublishPopup(text);
}

void PublishSilence(const std::string& text) {
  // The flag is up only during the call, since followers ask about it while they receive the
  // caption.
  SilencePublished = true;
  PublishText(text);
  SilencePublished = false;
}

bool PublishingSilence() { return SilencePublished; }

void PublishPopup(const std::string& text) {
  MainWindowFields& window = SlaceDlg();
  if (window.TrayIconVisible.load() && window.EDisplayOn.load() != 0)
    ShowPopupWeight(text, window.EDisplayTop.load(), window.EDisplayLeft.load());
}

void CheckStableWeighing(float weight, uint8_t status) {
  // Written so that an unordered comparison (NaN) counts as empty.
  if (!(weight > Reading.MinWeight)) {
    Reading.Recorded = false;
    Reading.StableWeight = 0;
    return;
  }
  // A load that settles again at the same weight is not handed over twice; emptying the scale
  // zeroes StableWeight, so an equal load then counts as new.
  if ((status & StatusStable) && Reading.StableWeight != weight) {
    Reading.StableWeight = weight;
    RecordWeighing();
    Reading.Recorded = true;
  }
}

void CheckChangedWeighing(float weight) {
  // LastWeight moves with each hand-over: above the threshold, 5.0, 5.0, 5.2 gives two weighings.
  if (weight != Reading.LastWeight && weight > Reading.MinWeight) {
    Reading.LastWeight = weight;
    Reading.Recorded = false;
    RecordWeighing();
  }
}

}  // namespace scale
