/*
 * Paints the program's picture in units of a 64 by 64 square and collects it at several sizes into
 * one icon.
 */
#include "ui/Icon.h"

#include <QPainter>
#include <QPainterPath>

namespace scale {

QPixmap ProgramPixmap(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // At size 16 the factor is 0.25, so the 52-unit display comes out 13 pixels wide.
  painter.scale(size / 64.0, size / 64.0);

  // The display: a blue panel with a yellow reading.
  painter.setPen(QPen(QColor(0, 0, 80), 2));
  painter.setBrush(QColor(0, 0, 255));
  painter.drawRoundedRect(QRectF(6, 5, 52, 30), 5, 5);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 255, 0));
  // Each digit is a zero of four bars, 9 wide and 17 high, with left edges at 14, 27 and 40.
  for (int digit = 0; digit < 3; ++digit) {
    const qreal left = 14 + digit * 13;
    painter.drawRect(QRectF(left, 12, 9, 3));
    painter.drawRect(QRectF(left, 26, 9, 3));
    painter.drawRect(QRectF(left, 12, 3, 17));
    painter.drawRect(QRectF(left + 6, 12, 3, 17));
  }
  painter.drawEllipse(QRectF(25, 26, 3, 3));

  // The column and the platform.
  painter.setBrush(QColor(96, 96, 96));
  // Fills the gap from the display's bottom at 35 to the platform's top at 47.
  painter.drawRect(QRectF(28, 35, 8, 12));
  painter.setPen(QPen(QColor(40, 40, 40), 2));
  painter.setBrush(QColor(192, 192, 192));
  painter.drawRoundedRect(QRectF(4, 47, 56, 11), 3, 3);
  return pixmap;
}

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(ProgramPixmap(size));
  return icon;
}

}  // namespace scale
