#pragma once
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

namespace scale::testing {

// A person's mouse and keys on the window's widgets: the events Qt delivers
// for them, in the order a window system delivers them.

inline void Click(QWidget* widget, QPoint at = {}) {
  QTest::mouseClick(widget, Qt::LeftButton, {}, at);
}

// Press, release, then the second press as a double click, and its release.
inline void DoubleClick(QWidget* widget, QPoint at = {}) {
  QTest::mousePress(widget, Qt::LeftButton, {}, at);
  QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
  QTest::mouseDClick(widget, Qt::LeftButton, {}, at);
  QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}

// Lets the event loop run for that long.
inline void Linger(int ms) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (elapsed.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Opens the drop-down list with a click and clicks the item. The list
// ignores a release that comes within a double-click interval of its
// opening, as a person's would, so the item's click waits that long.
inline void Choose(QComboBox* box, int index) {
  QTest::mouseClick(box, Qt::LeftButton);
  QAbstractItemView* list = box->view();
  Linger(QApplication::doubleClickInterval() + 50);
  const QPoint item = list->visualRect(list->model()->index(index, box->modelColumn())).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item);
}

// Turns the mouse wheel over the widget by that many notches (up when positive).
inline void Wheel(QWidget* widget, int notches) {
  const QPointF at = QRectF(widget->rect()).center();
  QWheelEvent turn(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(widget, &turn);
}

// Replaces the text of an edit as typed: everything selected, then the keys.
inline void Type(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, text);
}

}  // namespace scale::testing
