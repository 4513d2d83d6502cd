#pragma once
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
// and carried out by the thread that calls RunPending(). Lines are written
// only when the output can take them, so a reader that stops reading never
// holds the program up; past a limit the oldest unwritten lines are dropped.
class HeadlessFrontEnd : public FrontEnd {
 public:
  explicit HeadlessFrontEnd(int outFd);
  ~HeadlessFrontEnd() override;

  // Readable while effects wait; for poll().
  int WakeDescriptor() const { return wakeFd_; }
  // Carries out the queued effects, in order.
  void RunPending();

  // The output descriptor, and whether lines wait for it (poll for POLLOUT).
  int OutputDescriptor() const { return outFd_; }
  bool HasOutput() const { return !output_.empty(); }
  // Writes what the output takes now; call when poll() reports POLLOUT.
  void WriteOutput();

  void ShowReading(const Reading& reading) override;
  void SetCaption(Control control, const std::string& text) override;
  void ShowStatus(uint8_t status) override;
  void ShowScaleButtons(bool) override {}
  void ShowNetControls(bool) override {}
  void FitPanelFont() override {}
  void ShowPopupWeight(const std::string&, int32_t, int32_t) override {}
  void SetScaleList(const std::vector<std::string>& items) override;
  void SelectScaleListItem(int32_t) override {}
  void MoveFocusOut() override {}
  // On stderr: the caption, the text, and the cause on a line of its own.
  void ShowMessage(const std::string& caption, const std::string& text,
                   const std::string& detail) override;
  void ShowConnection(bool) override {}

 private:
  void Queue(std::function<void()> effect);
  void PrintChanges();
  void PrintLine(const char* name, const std::string& text);

  int outFd_;
  int wakeFd_;
  std::mutex mutex_;  // taken inside the publication lock; takes none
  std::deque<std::function<void()>> pending_;

  // Touched only by the thread that runs the effects.
  PanelState panel_;
  PanelState printed_;
  std::string output_;  // lines not yet written
};

}  // namespace scale
