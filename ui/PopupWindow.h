#pragma once
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>

namespace scale {

class CaptionPanel;

// The small window that shows each new weight while the main window sits in
// the notification area: frameless, above all others, never taking the
// keyboard focus (the keystrokes of the keyboard emulation follow each new
// weight and must reach the program the user types into). It fades out over
// 200 steps of its 10 ms timer once the text stops changing, then hides.
//
// On X it is a window no window manager handles (override-redirect, of the
// notification type), so none can focus it, and it goes where asked. A
// native Wayland client cannot have such a window: any window it shows is
// placed and focused by the compositor, so there it is not shown. Where
// windows cannot be made transparent it does not fade, and hides after the
// same two seconds.
class PopupWindow : public QWidget {
  Q_OBJECT

 public:
  struct Abilities {
    bool show = true;
    bool fade = true;
  };
  // What the window system in use allows.
  static Abilities OfThisPlatform();
  explicit PopupWindow(Abilities abilities = OfThisPlatform());

  // A new weight text; top and left are screen coordinates, 0 leaves that edge.
  void ShowPopupWeight(const QString& text, int32_t top, int32_t left);
  // One step of the fade (the timer's event; tests call it to drive it).
  void TimerShowTimer();

  const QString& PopupText() const { return popupText_; }
  uint8_t PopupFade() const { return popupFade_; }
  const QTimer& TimerShow() const { return timerShow_; }
  const CaptionPanel& Panel() const { return *panel_; }

 private:
  void TellOnce(const char* what);

  Abilities abilities_;
  bool told_ = false;
  CaptionPanel* panel_;
  QTimer timerShow_;
  QString popupText_;
  uint8_t popupFade_ = 0;
};

}  // namespace scale
