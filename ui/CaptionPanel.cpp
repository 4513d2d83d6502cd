/*
 * Paints a framed panel with a centred caption and turns mouse events into clicks. A new caption
 * is stored at once, then either asks for a repaint or waits for a single-shot timer. That repaint
 * covers the difference between the painted caption and the newest one, and paintEvent notes what
 * it drew and restarts the clock that the next caption is timed against.
 */
#include "ui/CaptionPanel.h"

#include <QMouseEvent>
#include <QPainter>

namespace scale {
namespace {

// One bevel line around the rectangle, one pixel wide.
void DrawBevel(QPainter& painter, const QRect& rect, CaptionPanel::Bevel bevel,
               const QPalette& palette) {
  if (bevel == CaptionPanel::Bevel::None) return;
  const bool raised = bevel == CaptionPanel::Bevel::Raised;
  const QColor topLeft = raised ? palette.color(QPalette::Light) : palette.color(QPalette::Dark);
  const QColor bottomRight = raised ? palette.color(QPalette::Dark) : palette.color(QPalette::Light);
  painter.setPen(topLeft);
  painter.drawLine(rect.topLeft(), rect.topRight());
  painter.drawLine(rect.topLeft(), rect.bottomLeft());
  // Drawn second, so the bottom-left and top-right corner pixels take this colour.
  painter.setPen(bottomRight);
  painter.drawLine(rect.bottomLeft(), rect.bottomRight());
  painter.drawLine(rect.topRight(), rect.bottomRight());
}

// Some 25 paints a second at the most, each of the newest caption. A caption a
// little early paints at once, so that one coming at that pace costs no
// second wake-up for a timer of a few milliseconds.
constexpr int RepaintSpacingMs = 40;
constexpr int RepaintSlackMs = 5;

}  // namespace

CaptionPanel::CaptionPanel(QWidget* parent) : QFrame(parent) {
  // Qt fills the panel with the palette's Window colour before paintEvent, which therefore draws
  // no background itself.
  setAutoFillBackground(true);
  repaintLater_.setSingleShot(true);
  connect(&repaintLater_, &QTimer::timeout, this, &CaptionPanel::RepaintCaption);
}

void CaptionPanel::setCaption(const QString& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  ScheduleRepaint();
}

void CaptionPanel::ScheduleRepaint() {
  // The waiting timer reads caption_ when it fires, so captions arriving meanwhile need no timer
  // of their own.
  if (repaintLater_.isActive()) return;
  // Before the first paint the clock is invalid and the full spacing is assumed, so the caption
  // goes out at once. After 36 ms it does too (36 >= 35); after 20 ms the timer runs for the
  // remaining 20.
  const qint64 since = sinceRepaint_.isValid() ? sinceRepaint_.elapsed() : RepaintSpacingMs;
  if (since >= RepaintSpacingMs - RepaintSlackMs)
    RepaintCaption();
  else
    repaintLater_.start(static_cast<int>(RepaintSpacingMs - since));
}

void CaptionPanel::RepaintCaption() {
  update(glyphs_.Changes(CaptionArea(), painted_, caption_, font()));
}

void CaptionPanel::setColors(const QColor& background, const QColor& text) {
  QPalette colours = palette();
  colours.setColor(QPalette::Window, background);
  colours.setColor(QPalette::WindowText, text);
  setPalette(colours);
}

QColor CaptionPanel::backgroundColor() const { return palette().color(QPalette::Window); }

QColor CaptionPanel::textColor() const { return palette().color(QPalette::WindowText); }

void CaptionPanel::setFrameLook(bool singleBorder, Bevel outer, Bevel inner, int borderWidth) {
  singleBorder_ = singleBorder;
  outer_ = outer;
  inner_ = inner;
  borderWidth_ = borderWidth;
  update();
}

// Takes the same insets as paintEvent, and both must change together. With a single border, an
// outer bevel, a border width of 2 and no inner bevel, 200 by 100 shrinks by 4 a side to 192 by
// 92.
QRect CaptionPanel::CaptionArea() const {
  QRect area = rect();
  if (singleBorder_) area.adjust(1, 1, -1, -1);
  if (outer_ != Bevel::None) area.adjust(1, 1, -1, -1);
  area.adjust(borderWidth_, borderWidth_, -borderWidth_, -borderWidth_);
  if (inner_ != Bevel::None) area.adjust(1, 1, -1, -1);
  return area;
}

void CaptionPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QRect area = rect();
  if (singleBorder_) {
    painter.setPen(QColor(Qt::black));
    // A one-pixel outline from drawRect reaches one pixel past the rectangle's width and height,
    // hence the -1.
    painter.drawRect(area.adjusted(0, 0, -1, -1));
    area.adjust(1, 1, -1, -1);
  }
  DrawBevel(painter, area, outer_, palette());
  if (outer_ != Bevel::None) area.adjust(1, 1, -1, -1);
  area.adjust(borderWidth_, borderWidth_, -borderWidth_, -borderWidth_);
  DrawBevel(painter, area, inner_, palette());
  sinceRepaint_.start();
  painted_ = caption_;
  if (caption_.isEmpty()) return;
  glyphs_.Draw(painter, CaptionArea(), caption_, font(), palette().color(QPalette::WindowText));
}

void CaptionPanel::mousePressEvent(QMouseEvent* event) {
  clicks_.Pressed(*event);
  QFrame::mousePressEvent(event);
}

void CaptionPanel::mouseReleaseEvent(QMouseEvent* event) {
  if (clicks_.ReleaseIsClick(*event, rect())) emit clicked();
  QFrame::mouseReleaseEvent(event);
}

void CaptionPanel::mouseDoubleClickEvent(QMouseEvent* event) {
  clicks_.DoubleClicked(*event);
  if (event->button() == Qt::LeftButton) emit doubleClicked();
  // The base handler calls mousePressEvent, so clicks_ sees this event twice; Pressed skips it by
  // its type.
  QFrame::mouseDoubleClickEvent(event);
}

}  // namespace scale
