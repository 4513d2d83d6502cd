#include "engine/Publication.h"

#include <mutex>
#include <optional>

#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"

namespace scale {
namespace {

// One lock keeps the copies and the order of the hand-offs together; front
// ends never wait inside their calls, so holding it there is brief.
// Lock order: the scale list's lock, then this one, then the front end's
// own (the headless front end's queue, the integration hub's and, inside
// the hub's, the network link's). Nothing here is called with any of
// those held.
std::mutex publicationMutex;
FrontEnd* frontEnd = nullptr;
PanelState panel;
// The reading last handed on; none before the first, so that it is always
// handed on, whatever the front end shows by design.
std::optional<Reading> shown;
// Where the pop-up window was last shown; none while it was not wanted.
struct PopupPlace {
  int32_t top;
  int32_t left;
  bool operator==(const PopupPlace&) const = default;
};
std::optional<PopupPlace> popupShownAt;
// The status byte last handed on.
std::optional<uint8_t> lastStatus;
std::vector<std::string> scaleList;
int32_t scaleListSelected = -1;

}  // namespace

void SetFrontEnd(FrontEnd* target) {
  std::lock_guard lock(publicationMutex);
  frontEnd = target;
}

void PublishReading(const Reading& reading) {
  MainWindowFields& window = SlaceDlg();
  // The pop-up shows weights, and that the scale was lost; never the
  // link's other states.
  const bool weighs = FromScale(reading) || reading.State == ReadingState::Lost;
  if (Expires(reading)) TimerRestart(ReadingTimer);
  std::optional<PopupPlace> popup;
  if (weighs && window.TrayIconVisible.load() && window.EDisplayOn.load() != 0)
    popup = PopupPlace{window.EDisplayTop.load(), window.EDisplayLeft.load()};
  std::lock_guard lock(publicationMutex);
  const bool newReading = reading != shown;
  // The pop-up shows a new reading, and the one shown when it comes to be wanted.
  const bool newPopup = popup && (newReading || popup != popupShownAt);
  popupShownAt = popup;
  if (newReading) {
    shown = reading;
    panel.PanelScale = PanelText(reading);
  }
  if (!frontEnd) return;
  if (newReading)
    frontEnd->ShowReading(reading);
  else
    frontEnd->ReadingRenewed();
  if (newPopup) frontEnd->ShowPopupWeight(panel.PanelScale, popup->top, popup->left);
}

void LoseSilentReading() {
  if (!TimerDue(ReadingTimer)) return;
  ReadingState was;
  {
    std::lock_guard lock(publicationMutex);
    if (!shown || !Expires(*shown)) return;
    was = shown->State;
  }
  PublishReading(StateReading(ReadingState::Lost));
  // A laboratory scale's indicator is its line's state field.
  if (was == ReadingState::ScaleText)
    SetCaption(Control::Label_Zero, "");
  else
    ShowStatus(0);
}

void SetCaption(Control control, const std::string& text) {
  std::lock_guard lock(publicationMutex);
  panel.Caption(control) = text;
  if (frontEnd) frontEnd->SetCaption(control, text);
}

void ShowStatus(uint8_t status) {
  std::lock_guard lock(publicationMutex);
  PanelState applied = panel;
  applied.ApplyStatus(status);
  // The same status again, on indicators it would not change, wakes nobody.
  if (status == lastStatus && applied == panel) return;
  lastStatus = status;
  panel = std::move(applied);
  if (frontEnd) frontEnd->ShowStatus(status);
}

void ShowScaleButtons(bool show) {
  std::lock_guard lock(publicationMutex);
  if (frontEnd) frontEnd->ShowScaleButtons(show);
}

void ShowNetControls(bool show) {
  std::lock_guard lock(publicationMutex);
  SlaceDlg().ScaleListVisible = NetControlsVisible(show);
  if (frontEnd) frontEnd->ShowNetControls(show);
}

void FitPanelFont() {
  std::lock_guard lock(publicationMutex);
  if (frontEnd) frontEnd->FitPanelFont();
}

void ShowPopupWeight(const std::string& text, int32_t top, int32_t left) {
  std::lock_guard lock(publicationMutex);
  if (frontEnd) frontEnd->ShowPopupWeight(text, top, left);
}

void SetScaleList(const std::vector<std::string>& items) {
  std::lock_guard lock(publicationMutex);
  scaleList = items;
  scaleListSelected = -1;
  if (frontEnd) frontEnd->SetScaleList(items);
}

void SelectScaleListItem(int32_t index) {
  std::lock_guard lock(publicationMutex);
  scaleListSelected = index >= 0 && index < static_cast<int32_t>(scaleList.size()) ? index : -1;
  if (frontEnd) frontEnd->SelectScaleListItem(index);
}

void MoveFocusOut() {
  std::lock_guard lock(publicationMutex);
  if (frontEnd) frontEnd->MoveFocusOut();
}

void ShowMessage(const std::string& caption, const std::string& text, const std::string& detail) {
  std::lock_guard lock(publicationMutex);
  if (frontEnd) frontEnd->ShowMessage(caption, text, detail);
}

void ShowConnection(bool connected) {
  std::lock_guard lock(publicationMutex);
  if (frontEnd) frontEnd->ShowConnection(connected);
}

std::string CaptionCopy(Control control) {
  std::lock_guard lock(publicationMutex);
  return panel.Caption(control);
}

Reading ReadingCopy() {
  std::lock_guard lock(publicationMutex);
  return shown.value_or(Reading{});
}

PanelState PanelCopy() {
  std::lock_guard lock(publicationMutex);
  return panel;
}

std::vector<std::string> ScaleListCopy() {
  std::lock_guard lock(publicationMutex);
  return scaleList;
}

int32_t ScaleListSelectedCopy() {
  std::lock_guard lock(publicationMutex);
  return scaleListSelected;
}

void ResetPublication() {
  std::lock_guard lock(publicationMutex);
  panel = PanelState{};
  shown.reset();
  lastStatus.reset();
  popupShownAt.reset();
  scaleList.clear();
  scaleListSelected = -1;
}

}  // namespace scale
