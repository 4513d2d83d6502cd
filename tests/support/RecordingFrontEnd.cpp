/*
 * Turns each call of the FrontEnd interface into one line of text that a test can compare. All the
 * overrides end in Record, which appends under the mutex either to the calls carried out or, with
 * held effects, to a waiting list that Release moves over. Readers receive copies, so calls may go
 * on arriving from another thread while a test looks at them.
 */
#include "support/RecordingFrontEnd.h"

#include <cstdio>

namespace scale::testing {

const char* ControlName(Control control) {
  switch (control) {
    case Control::Panel_Scale: return "Panel_Scale";
    case Control::Label_Zero: return "Label_Zero";
    case Control::Label_Net: return "Label_Net";
    case Control::SpeedButton_PRT: return "SpeedButton_PRT";
  }
  // Reached only by a value outside the enumeration; with no default case, compilers can warn when
  // a new control lacks its name.
  return "?";
}

RecordingFrontEnd::RecordingFrontEnd(Effects effects) : effects_(effects) { SetFrontEnd(this); }
// Passes nullptr whichever front end is installed by then, so recorders should follow one another
// and not overlap.
RecordingFrontEnd::~RecordingFrontEnd() { SetFrontEnd(nullptr); }

void RecordingFrontEnd::Release() {
  std::lock_guard lock(mutex_);
  // Appends in the order of arrival. The mode does not change, so calls that come after this wait
  // for the next Release.
  calls_.insert(calls_.end(), held_.begin(), held_.end());
  held_.clear();
}

std::vector<std::string> RecordingFrontEnd::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void RecordingFrontEnd::Clear() {
  std::lock_guard lock(mutex_);
  // Held calls are dropped as well, or a later Release would bring back calls from before the
  // Clear.
  held_.clear();
  calls_.clear();
}

std::vector<std::string> RecordingFrontEnd::CallsStartingWith(const std::string& prefix) const {
  std::vector<std::string> found;
  // Works on the copy from Calls, which takes the lock itself; locking here too would deadlock, as
  // the mutex is not recursive.
  for (const std::string& call : Calls())
    if (call.rfind(prefix, 0) == 0) found.push_back(call);
  return found;
}

void RecordingFrontEnd::Record(std::string call) {
  std::lock_guard lock(mutex_);
  (effects_ == Effects::Held ? held_ : calls_).push_back(std::move(call));
}

void RecordingFrontEnd::ShowReading(const Reading& reading) {
  // SetCaption for Panel_Scale writes the same form, so the record does not tell the two calls
  // apart.
  Record("Panel_Scale=" + PanelText(reading));
}

void RecordingFrontEnd::SetCaption(Control control, const std::string& text) {
  Record(std::string(ControlName(control)) + "=" + text);
}

void RecordingFrontEnd::ShowStatus(uint8_t status) {
  char text[32];
  // Two upper-case digits with a leading zero: 5 becomes "0x05".
  std::snprintf(text, sizeof text, "ShowStatus=0x%02X", status);
  Record(text);
}

void RecordingFrontEnd::ShowScaleButtons(bool show) {
  Record(std::string("ShowScaleButtons=") + (show ? "1" : "0"));
}

void RecordingFrontEnd::ShowNetControls(bool show) {
  Record(std::string("ShowNetControls=") + (show ? "1" : "0"));
}

void RecordingFrontEnd::FitPanelFont() { Record("FitPanelFont"); }

void RecordingFrontEnd::ShowPopupWeight(const std::string& text, int32_t top, int32_t left) {
  // Top comes before left: "12 kg" at top 5 and left 7 gives "ShowPopupWeight=12 kg@5,7".
  Record("ShowPopupWeight=" + text + "@" + std::to_string(top) + "," + std::to_string(left));
}

void RecordingFrontEnd::SetScaleList(const std::vector<std::string>& items) {
  std::string call = "SetScaleList=";
  // The bar goes before every item but the first: A and B give "SetScaleList=A|B", and an empty
  // list leaves "SetScaleList=".
  for (size_t i = 0; i < items.size(); ++i) call += (i ? "|" : "") + items[i];
  Record(call);
}

void RecordingFrontEnd::SelectScaleListItem(int32_t index) {
  Record("SelectScaleListItem=" + std::to_string(index));
}

void RecordingFrontEnd::MoveFocusOut() { Record("MoveFocusOut"); }

void RecordingFrontEnd::ShowMessage(const std::string& caption, const std::string& text,
                                    const std::string& detail) {
  Record("ShowMessage=" + caption + ": " + text + (detail.empty() ? "" : " [" + detail + "]"));
}

void RecordingFrontEnd::ShowConnection(bool connected) {
  Record("ShowConnection=" + std::to_string(connected ? 1 : 0));
}

}  // namespace scale::testing
