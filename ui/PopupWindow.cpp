#include "ui/PopupWindow.h"

#include <QGuiApplication>
#include <QScreen>

#include "ui/CaptionPanel.h"
#include "ui/Fonts.h"

namespace scale {
namespace {

constexpr int FadeSteps = 200;

}  // namespace

PopupWindow::PopupWindow()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus),
      panel_(new CaptionPanel(this)) {
  setObjectName("DisplayDlg");
  setWindowTitle("DisplayDlg");
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(344, 98);
  setWindowOpacity(1.0);
  // Placed at the desktop's centre for its first showing.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  panel_->setObjectName("Panel_Scale");
  panel_->setGeometry(0, 0, 344, 98);
  panel_->setCaption("0,000 kg");
  panel_->setColors(QColor(0, 0, 255), QColor(255, 255, 0));
  panel_->setFont(DesignFont(47, true));
  panel_->setFrameLook(true, CaptionPanel::Bevel::None, CaptionPanel::Bevel::Lowered, 10);

  timerShow_.setObjectName("TimerShow");
  timerShow_.setInterval(10);
  connect(&timerShow_, &QTimer::timeout, this, &PopupWindow::TimerShowTimer);
  // Its first tick finds nothing to fade and stops it.
  timerShow_.start();
}

void PopupWindow::ShowPopupWeight(const QString& text, int32_t top, int32_t left) {
  if (text == popupText_) return;
  popupText_ = text;
  if (top != 0) move(x(), top);
  if (left != 0) move(left, y());
  show();
  popupFade_ = FadeSteps;
  timerShow_.start();
}

void PopupWindow::TimerShowTimer() {
  if (popupFade_ != 0) {
    --popupFade_;
    setWindowOpacity(popupFade_ / 255.0);
    panel_->setCaption(popupText_);
  } else {
    hide();
    timerShow_.stop();
  }
}

}  // namespace scale
