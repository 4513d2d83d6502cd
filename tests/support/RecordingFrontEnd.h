#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "engine/Publication.h"

namespace scale::testing {

// A front end that writes down what it was told, one line per call, e.g.
// "Panel_Scale=1,234 kg", "ShowStatus=0x80", "ShowScaleButtons=1".
class RecordingFrontEnd : public FrontEnd {
 public:
  // Immediate: each call is written down as it comes. Held: calls wait in
  // their order until the test releases them, as a window's effects wait
  // for its event loop; nothing the engine does may depend on them meanwhile.
  enum class Effects { Immediate, Held };

  explicit RecordingFrontEnd(Effects effects = Effects::Immediate);  // installs itself
  ~RecordingFrontEnd() override;  // uninstalls itself

  // Held: the calls so far are carried out (written down).
  void Release();
  // The calls carried out.
  std::vector<std::string> Calls() const;
  void Clear();
  // Calls whose text starts with the prefix, e.g. "Panel_Scale=".
  std::vector<std::string> CallsStartingWith(const std::string& prefix) const;

  // "Panel_Scale=<its text>".
  void ShowReading(const Reading& reading) override;
  void SetCaption(Control control, const std::string& text) override;
  void ShowStatus(uint8_t status) override;
  void ShowScaleButtons(bool show) override;
  void ShowNetControls(bool show) override;
  void FitPanelFont() override;
  void ShowPopupWeight(const std::string& text, int32_t top, int32_t left) override;
  void SetScaleList(const std::vector<std::string>& items) override;
  void SelectScaleListItem(int32_t index) override;
  void MoveFocusOut() override;
  // "ShowMessage=caption: text", then " [detail]" when there is a detail.
  void ShowMessage(const std::string& caption, const std::string& text,
                   const std::string& detail) override;
  void ShowConnection(bool connected) override;

 private:
  void Record(std::string call);
  const Effects effects_;
  mutable std::mutex mutex_;
  std::vector<std::string> held_;
  std::vector<std::string> calls_;
};

const char* ControlName(Control control);

}  // namespace scale::testing
