#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/PanelState.h"
#include "engine/Reading.h"

namespace scale {

// Everything the engine shows goes through a front end. The engine calls it
// from the exchange thread and from the user-interface thread; an
// implementation hands each call to its user-interface thread, in order, and
// never waits for it to be carried out. Texts are UTF-8.
class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // The weight panel: a reading that differs from the one before.
  virtual void ShowReading(const Reading& reading) = 0;
  // The scale gave the same reading again: nothing to show, but the reading
  // is current (exchange thread, often: keep it cheap).
  virtual void ReadingRenewed() {}
  // The other captions; the weight panel's comes only with ShowReading.
  virtual void SetCaption(Control control, const std::string& text) = 0;
  virtual void ShowStatus(uint8_t status) = 0;
  virtual void ShowScaleButtons(bool show) = 0;
  virtual void ShowNetControls(bool show) = 0;
  virtual void FitPanelFont() = 0;
  virtual void ShowPopupWeight(const std::string& text, int32_t top, int32_t left) = 0;
  // Replaces the items of the network scale list.
  virtual void SetScaleList(const std::vector<std::string>& items) = 0;
  virtual void SelectScaleListItem(int32_t index) = 0;
  // Moves the keyboard focus away from the window's controls.
  virtual void MoveFocusOut() = 0;
  // A modal error message box: caption, text, and the cause in detail
  // (empty when there is none to tell).
  virtual void ShowMessage(const std::string& caption, const std::string& text,
                           const std::string& detail) = 0;
  // The connection was switched on or off: the connect button, the port
  // chooser, the protocol button and the help text follow.
  virtual void ShowConnection(bool connected) = 0;
  // What keeps the integrations from working (MQTT cannot reach its
  // broker, and why); "" once all works. From any thread; said on stderr
  // already, so a front end without a window has nothing more to do.
  virtual void ShowIntegrationStatus(const std::string& /*text*/) {}
};

// nullptr: effects only update the engine's copies.
void SetFrontEnd(FrontEnd* frontEnd);

// The engine's side of each effect: it updates the copy and hands the effect on.
// A reading: the panel, then the pop-up window while the main window is in
// the notification area. One equal to the last wakes nobody. A reading the
// scale gave is current for ReadingLifetimeMs from here.
void PublishReading(const Reading& reading);
// The scale gave no reading for ReadingLifetimeMs: a reading of a scale
// that answers polls or streams is no longer shown as one. The panel and
// the pop-up say «Нет связи», the indicators go off; the scale's next answer
// brings the reading back. Exchange thread, after each pass.
void LoseSilentReading();
void SetCaption(Control control, const std::string& text);
void ShowStatus(uint8_t status);
void ShowScaleButtons(bool show);
void ShowNetControls(bool show);
void FitPanelFont();
void ShowPopupWeight(const std::string& text, int32_t top, int32_t left);
void SetScaleList(const std::vector<std::string>& items);
void SelectScaleListItem(int32_t index);
void MoveFocusOut();
void ShowMessage(const std::string& caption, const std::string& text,
                 const std::string& detail = "");
void ShowConnection(bool connected);

// The texts last given, read by the weighing log instead of the widgets.
std::string CaptionCopy(Control control);
Reading ReadingCopy();
PanelState PanelCopy();
std::vector<std::string> ScaleListCopy();
int32_t ScaleListSelectedCopy();
// Back to the designed state (tests, start-up).
void ResetPublication();

}  // namespace scale
