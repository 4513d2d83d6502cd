/*
 * Shows a weight text in a frameless window and lets it fade by a countdown. ShowPopupWeight
 * stores the text and sets popupFade_ to 200; each tick of timerShow_ then lowers it by one, and
 * the tick that finds 0 hides the window and stops the timer. A different text in the meantime
 * starts the countdown again.
 */
#include "ui/PopupWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <cstdio>

#include "ui/CaptionPanel.h"
#include "ui/Fonts.h"

namespace scale {
namespace {

// Has to fit popupFade_, a uint8_t, so 255 at most.
constexpr int FadeSteps = 200;

}  // namespace

PopupWindow::Abilities PopupWindow::OfThisPlatform() {
  const QString platform = QGuiApplication::platformName();
  if (platform == "xcb") return {true, true};
  if (platform.startsWith("wayland")) return {false, false};
  return {true, false};
}

PopupWindow::PopupWindow(Abilities abilities)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint),
      abilities_(abilities),
      panel_(new CaptionPanel(this)) {
  setObjectName("DisplayDlg");
  setWindowTitle("DisplayDlg");
  setAttribute(Qt::WA_ShowWithoutActivating);
  // Compositors that focus override-redirect windows leave those of this type.
  setAttribute(Qt::WA_X11NetWmWindowTypeNotification);
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(344, 98);
  if (abilities_.fade) setWindowOpacity(1.0);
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
  // A repeated weight neither restarts the fade nor brings a hidden window back.
  if (text == popupText_) return;
  popupText_ = text;
  // The text is already stored, so PopupText reports it even where nothing is shown.
  if (!abilities_.show) {
    TellOnce("is not shown on this Wayland desktop, where any window shown takes the keyboard "
             "focus");
    return;
  }
  if (!abilities_.fade) TellOnce("does not fade here: this window system has no transparent windows");
  if (top != 0) move(x(), top);
  if (left != 0) move(left, y());
  show();
  popupFade_ = FadeSteps;
  timerShow_.start();
}

void PopupWindow::TimerShowTimer() {
  if (popupFade_ != 0) {
    --popupFade_;
    // The first tick after a new text gives 199 / 255, about 0.78, and the 200th gives 0.
    if (abilities_.fade) setWindowOpacity(popupFade_ / 255.0);
    // The panel gets its text here and not in ShowPopupWeight, so a new weight appears with the
    // next tick.
    panel_->setCaption(popupText_);
  } else {
    hide();
    timerShow_.stop();
  }
}

void PopupWindow::TellOnce(const char* what) {
  // One flag serves both messages, so each window writes at most one line.
  if (told_) return;
  told_ = true;
  std::fprintf(stderr, "scale-display: the pop-up weight window %s\n", what);
}

}  // namespace scale
