#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "base/Settings.h"
#include "support/Bench.h"
#include "ui/MainWindow.h"
#include "ui/PopupWindow.h"

namespace bench {

// The real window and pop-up over the real station, in this process, with
// a home folder of their own whose COM7 is pinned to a device. Needs the
// QApplication made first.
class WindowHarness {
 public:
  WindowHarness(const std::string& com7Device, int savedProtocol) {
    std::string whyNot;
    if (!scale::SetProgramHome(home_.Path(), &whyNot)) Fail("home folder: %s", whyNot.c_str());
    scale::WriteSetting("Base", "COM_Port", 7);
    scale::WriteSetting("Base", "COM_Protocol", savedProtocol);
    std::filesystem::create_symlink(com7Device, home_.File("COM7"));
    popup_ = std::make_unique<scale::PopupWindow>();
    window_ = std::make_unique<scale::MainWindow>(*popup_);
  }
  ~WindowHarness() {
    window_.reset();
    popup_.reset();
  }

  scale::MainWindow& Window() { return *window_; }
  scale::PopupWindow& Popup() { return *popup_; }
  // The first showing: the start-up with its probe of the ports.
  void Show() {
    window_->show();
    window_->RunPendingEffects();
  }

 private:
  TempFolder home_;
  std::unique_ptr<scale::PopupWindow> popup_;
  std::unique_ptr<scale::MainWindow> window_;
};

}  // namespace bench
