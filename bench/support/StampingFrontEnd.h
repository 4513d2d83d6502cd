#pragma once
#include <QMetaObject>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/Bench.h"
#include "ui/MainWindow.h"

namespace bench {

// Stands between the engine and the real window: every effect goes on to
// the window as before, and behind each reading a time stamp is
// queued in the window's own order of effects, so it is taken once the
// window has carried that caption out.
class StampingFrontEnd : public scale::FrontEnd {
 public:
  struct Shown {
    Clock::time_point handedOff;  // the exchange thread's call
    Clock::time_point at;         // carried out by the window
    std::string text;
  };

  void Attach(scale::MainWindow& window) { window_ = &window; }

  void SetCaption(scale::Control control, const std::string& text) override {
    window_->SetCaption(control, text);
  }
  void ShowReading(const scale::Reading& reading) override {
    const Clock::time_point handedOff = Clock::now();
    window_->ShowReading(reading);
    const std::string text = scale::PanelText(reading);
    window_->AfterEffects([this, handedOff, text] {
      const Clock::time_point now = Clock::now();
      {
        std::lock_guard lock(mutex_);
        shown_.push_back({handedOff, now, text});
      }
      changed_.notify_all();
    });
  }
  void ShowStatus(uint8_t status) override { window_->ShowStatus(status); }
  void ShowScaleButtons(bool show) override { window_->ShowScaleButtons(show); }
  void ShowNetControls(bool show) override { window_->ShowNetControls(show); }
  void FitPanelFont() override { window_->FitPanelFont(); }
  void ShowPopupWeight(const std::string& text, int32_t top, int32_t left) override {
    window_->ShowPopupWeight(text, top, left);
  }
  void SetScaleList(const std::vector<std::string>& items) override { window_->SetScaleList(items); }
  void SelectScaleListItem(int32_t index) override { window_->SelectScaleListItem(index); }
  void MoveFocusOut() override { window_->MoveFocusOut(); }
  void ShowMessage(const std::string& caption, const std::string& text,
                   const std::string& detail) override {
    window_->ShowMessage(caption, text, detail);
  }
  void ShowConnection(bool connected) override { window_->ShowConnection(connected); }

  size_t Count() const {
    std::lock_guard lock(mutex_);
    return shown_.size();
  }
  // Waits until more than `count` captions were carried out; false after the limit.
  bool WaitBeyond(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return shown_.size() > count; });
  }
  Shown At(size_t index) const {
    std::lock_guard lock(mutex_);
    return shown_.at(index);
  }

 private:
  scale::MainWindow* window_ = nullptr;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Shown> shown_;
};

}  // namespace bench
