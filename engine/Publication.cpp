#include "engine/Publication.h"

#include <mutex>
#include <optional>

#include "engine/EngineState.h"
#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"

namespace scale {
namespace {

// Installed by the station; outlives the copies, which are the engine's.
FrontEnd* frontEnd = nullptr;

PublishedCopies& Copies() { return Engine().Published; }

}  // namespace

void SetFrontEnd(FrontEnd* target) {
  PublishedCopies& copies = Copies();
  std::lock_guard lock(copies.Mutex);
  frontEnd = target;
}

void PublishReading(const Reading& reading) {
  PublishedCopies& copies = Copies();
  MainWindowFields& window = SlaceDlg();
  // The pop-up shows weights, and that the scale was lost; never the
  // link's other states.
  const bool weighs = FromScale(reading) || reading.State == ReadingState::Lost;
  if (Expires(reading)) TimerRestart(Engine().ReadingTimer);
  std::optional<PopupPlace> popup;
  if (weighs && window.TrayIconVisible.load() && window.EDisplayOn.load() != 0)
    popup = PopupPlace{window.EDisplayTop.load(), window.EDisplayLeft.load()};
  std::lock_guard lock(copies.Mutex);
  const bool newReading = reading != copies.Shown;
  // The pop-up shows a new reading, and the one shown when it comes to be wanted.
  const bool newPopup = popup && (newReading || popup != copies.PopupShownAt);
  copies.PopupShownAt = popup;
  if (newReading) {
    copies.Shown = reading;
    copies.Panel.PanelScale = PanelText(reading);
  }
  if (!frontEnd) return;
  if (newReading)
    frontEnd->ShowReading(reading);
  else
    frontEnd->ReadingRenewed();
  if (newPopup) frontEnd->ShowPopupWeight(copies.Panel.PanelScale, popup->top, popup->left);
}

void LoseSilentReading() {
  PublishedCopies& copies = Copies();
  if (!TimerDue(Engine().ReadingTimer)) return;
  ReadingState was;
  {
    std::lock_guard lock(copies.Mutex);
    if (!copies.Shown || !Expires(*copies.Shown)) return;
    was = copies.Shown->State;
  }
  PublishReading(StateReading(ReadingState::Lost));
  // A laboratory scale's indicator is its line's state field.
  if (was == ReadingState::ScaleText)
    SetCaption(Control::Label_Zero, "");
  else
    ShowStatus(0);
}

void SetCaption(Control control, const std::string& text) {
  PublishedCopies& copies = Copies();
  std::lock_guard lock(copies.Mutex);
  copies.Panel.Caption(control) = text;
  if (frontEnd) frontEnd->SetCaption(control, text);
}

void ShowStatus(uint8_t status) {
  PublishedCopies& copies = Copies();
  std::lock_guard lock(copies.Mutex);
  PanelState applied = copies.Panel;
  applied.ApplyStatus(status);
  // The same status again, on indicators it would not change, wakes nobody.
  if (status == copies.LastStatus && applied == copies.Panel) return;
  copies.LastStatus = status;
  copies.Panel = std::move(applied);
  if (frontEnd) frontEnd->ShowStatus(status);
}

void ShowScaleButtons(bool show) {
  PublishedCopies& copies = Copies();
  std::lock_guard lock(copies.Mutex);
  if (frontEnd) frontEnd->ShowScaleButtons(show);
}

void ShowNetControls(bool show) {
  PublishedCopies& copies = Copies();
  std::lock_guard lock(copies.Mutex);
  SlaceDlg().ScaleListVisible = NetControlsVisible(show);
  if (frontEnd) frontEnd->ShowNetControls(show);
}

void FitPanelFont() {
  PublishedCopies& copies = Copies();
  std::lock_guard lock(copies.Mutex);
  if (frontEnd) frontEnd->FitPanelFont();
}

void ShowPopupWeight(const std::string& text, int32_t top, int32_t left) {
  PublishedCopies& copies = Copies();
  std::lock_guard lock(copies.Mutex);
  if (frontEnd) frontEnd->ShowPopupWeight(text, top, left);
}

void SetScaleList(const std::vector<std::string>& items) {
  PublishedCopies& copies = Copies();
  std::lock_guard lock(copies.Mutex);
  copies.ScaleList = items;
  copies.ScaleListSelected = -1;
  if (frontEnd) frontEnd->SetScaleList(items);
}

void SelectScaleListItem(int32_t index) {
  PublishedCopies& copies = Copies();
  std::lock_guard lock(copies.Mutex);
  copies.ScaleListSelected = index >= 0 && index < static_cast<int32_t>(copies.ScaleList.size()) ? index : -1;
  if (frontEnd) frontEnd->SelectScaleListItem(index);
}

void MoveFocusOut() {
  PublishedCopies& copies = Copies();
  std::lock_guard lock(copies.Mutex);
  if (frontEnd) frontEnd->MoveFocusOut();
}

void ShowMessage(const std::string& caption, const std::string& text, const std::string& detail) {
  PublishedCopies& copies = Copies();
  std::lock_guard lock(copies.Mutex);
  if (frontEnd) frontEnd->ShowMessage(caption, text, detail);
}

void ShowConnection(bool connected) {
  PublishedCopies& copies = Copies();
  std::lock_guard lock(copies.Mutex);
  if (frontEnd) frontEnd->ShowConnection(connected);
}

std::string CaptionCopy(Control control) {
  PublishedCopies& copies = Copies();
  std::lock_guard lock(copies.Mutex);
  return copies.Panel.Caption(control);
}

Reading ReadingCopy() {
  PublishedCopies& copies = Copies();
  std::lock_guard lock(copies.Mutex);
  return copies.Shown.value_or(Reading{});
}

PanelState PanelCopy() {
  PublishedCopies& copies = Copies();
  std::lock_guard lock(copies.Mutex);
  return copies.Panel;
}

std::vector<std::string> ScaleListCopy() {
  PublishedCopies& copies = Copies();
  std::lock_guard lock(copies.Mutex);
  return copies.ScaleList;
}

int32_t ScaleListSelectedCopy() {
  PublishedCopies& copies = Copies();
  std::lock_guard lock(copies.Mutex);
  return copies.ScaleListSelected;
}

}  // namespace scale
