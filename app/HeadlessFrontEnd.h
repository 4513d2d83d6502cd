#pragma once
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/PanelState.h"
#include "engine/Publication.h"

namespace scale {

// The front end without a window: it writes one line "NAME<TAB>TEXT" each
// time what a control would show changes. Effects are queued by any thread
// and carried out by the thread that calls RunPending().
class HeadlessFrontEnd : public FrontEnd {
 public:
  explicit HeadlessFrontEnd(std::FILE* out);
  ~HeadlessFrontEnd() override;

  // Readable while effects wait; for poll().
  int WakeDescriptor() const { return wakeFd_; }
  // Carries out the queued effects, in order.
  void RunPending();

  void SetCaption(Control control, const std::string& text) override;
  void ShowStatus(uint8_t status) override;
  void ShowScaleButtons(bool) override {}
  void ShowNetControls(bool) override {}
  void FitPanelFont() override {}
  void ShowPopupWeight(const std::string&, int32_t, int32_t) override {}
  void SetScaleList(const std::vector<std::string>& items) override;
  void SelectScaleListItem(int32_t) override {}
  void MoveFocusOut() override {}
  void ShowMessage(const std::string& caption, const std::string& text) override;

 private:
  void Queue(std::function<void()> effect);
  void PrintChanges();
  void PrintLine(const char* name, const std::string& text);

  std::FILE* out_;
  int wakeFd_;
  std::mutex mutex_;
  std::deque<std::function<void()>> pending_;

  // Touched only by the thread that runs the effects.
  PanelState panel_;
  PanelState printed_;
};

}  // namespace scale
