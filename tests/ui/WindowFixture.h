#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "base/Format.h"
#include "base/Settings.h"
#include "engine/EngineState.h"
#include "support/EngineState.h"
#include "ui/MainWindow.h"
#include "ui/PopupWindow.h"

namespace scale::testing {

// Closes every message box as soon as it opens and notes what it said.
class MessageCatcher {
 public:
  struct Message {
    std::string caption, text, detail;
  };
  MessageCatcher() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (!box || !box->isVisible()) continue;
        messages.push_back({box->windowTitle().toStdString(), box->text().toStdString(),
                            box->detailedText().toStdString()});
        box->done(QMessageBox::Ok);
      }
    });
    timer_.start(5);
  }
  std::vector<Message> messages;

 private:
  QTimer timer_;
};

// Runs the event loop until the condition holds or the limit passes.
template <typename Condition>
bool ProcessEventsUntil(Condition condition, int limitMs = 5000) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!condition()) {
    if (elapsed.elapsed() > limitMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// A main window and its pop-up over the engine, with the settings in a
// folder of their own; the network link binds a port of the system's choice.
class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    RemakeEngine();
    UseDisplayLocale("ru_RU.UTF-8");
    SetSettingsFileName(dir.File("scale-display.ini"));
    WriteSetting("Base", "IP_Port", 0);
  }
  void TearDown() override {
    window.reset();
    popup.reset();
    RemakeEngine();
  }

  // Makes the window without showing it.
  MainWindow& Create(bool trayAvailable = true) {
    popup = std::make_unique<PopupWindow>();
    window = std::make_unique<MainWindow>(*popup);
    window->SetTrayAvailable(trayAvailable);
    return *window;
  }
  // Makes and shows the window: its first showing runs the start-up.
  MainWindow& Open(bool trayAvailable = true) {
    Create(trayAvailable);
    window->show();
    window->RunPendingEffects();
    return *window;
  }
  // Gives the window that outer size, frame included, out of the maximised state.
  void ResizeOuter(int width, int height) {
    window->setWindowState(Qt::WindowNoState);
    const QSize frame = window->frameGeometry().size() - window->size();
    window->resize(width - frame.width(), height - frame.height());
    ASSERT_EQ(window->frameGeometry().size(), QSize(width, height));
  }

  template <typename Widget = QWidget>
  Widget* Find(const char* name) const {
    Widget* found = window->findChild<Widget*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  TempDir dir;
  std::unique_ptr<PopupWindow> popup;
  std::unique_ptr<MainWindow> window;
};

}  // namespace scale::testing
