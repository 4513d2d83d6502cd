#pragma once
#include <QLabel>
#include <QMouseEvent>

#include "ui/ClickSequence.h"

namespace scale {

// A label that reports clicks and double clicks, as the design's labels do.
// It takes the mouse events itself: passed on, they would reach the panel
// under it as clicks of their own.
class ClickLabel : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;

 signals:
  void clicked();
  void doubleClicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    clicks_.Pressed(*event);
    event->accept();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (clicks_.ReleaseIsClick(*event, rect())) emit clicked();
    event->accept();
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    clicks_.DoubleClicked(*event);
    if (event->button() == Qt::LeftButton) emit doubleClicked();
    event->accept();
  }

 private:
  ClickSequence clicks_;
};

}  // namespace scale
