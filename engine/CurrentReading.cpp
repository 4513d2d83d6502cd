#include "engine/CurrentReading.h"

#include "engine/MainWindowFields.h"
#include "engine/PanelState.h"
#include "engine/Publication.h"
#include "engine/WeighingOutput.h"

namespace scale {

CurrentReading Reading;

void PublishText(const std::string& text) {
  SetCaption(Control::Panel_Scale, text);
  PublishPopup(text);
}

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
  if ((status & StatusStable) && Reading.StableWeight != weight) {
    Reading.StableWeight = weight;
    RecordWeighing();
    Reading.Recorded = true;
  }
}

void CheckChangedWeighing(float weight) {
  if (weight != Reading.LastWeight && weight > Reading.MinWeight) {
    Reading.LastWeight = weight;
    Reading.Recorded = false;
    RecordWeighing();
  }
}

}  // namespace scale
