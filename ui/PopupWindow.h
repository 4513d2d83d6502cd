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
class PopupWindow : public QWidget {
  Q_OBJECT

 public:
  PopupWindow();

  // A new weight text; top and left are screen coordinates, 0 leaves that edge.
  void ShowPopupWeight(const QString& text, int32_t top, int32_t left);
  // One step of the fade (the timer's event; tests call it to drive it).
  void TimerShowTimer();

  const QString& PopupText() const { return popupText_; }
  uint8_t PopupFade() const { return popupFade_; }
  const QTimer& TimerShow() const { return timerShow_; }
  const CaptionPanel& Panel() const { return *panel_; }

 private:
  CaptionPanel* panel_;
  QTimer timerShow_;
  QString popupText_;
  uint8_t popupFade_ = 0;
};

}  // namespace scale
