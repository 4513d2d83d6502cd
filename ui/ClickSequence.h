#pragma once
#include <QMouseEvent>
#include <QRect>
#include <utility>

namespace scale {

// Tells which releases of the left button are clicks. A double click comes
// as press, release, double-click press, release: the first release is a
// click, the release that ends the double click is not, or a double click
// that opens something would close it again at once.
class ClickSequence {
 public:
  // Qt hands the double-click press to the press handler too: only a
  // plain press starts a new sequence.
  void Pressed(const QMouseEvent& event) {
    if (event.type() == QEvent::MouseButtonPress && event.button() == Qt::LeftButton)
      endsDoubleClick_ = false;
  }
  void DoubleClicked(const QMouseEvent& event) {
    if (event.button() == Qt::LeftButton) endsDoubleClick_ = true;
  }
  // A release of the left button over `area`, unless it ends a double click.
  bool ReleaseIsClick(const QMouseEvent& event, const QRect& area) {
    if (event.button() != Qt::LeftButton) return false;
    if (std::exchange(endsDoubleClick_, false)) return false;
    return area.contains(event.position().toPoint());
  }

 private:
  bool endsDoubleClick_ = false;
};

}  // namespace scale
