#pragma once
#include <QColor>
#include <QElapsedTimer>
#include <QFrame>
#include <QString>
#include <QTimer>

#include "ui/ClickSequence.h"
#include "ui/GlyphPictures.h"

namespace scale {

// A panel as the window's design has them: a background colour, an optional
// single-line border outside, an outer and an inner bevel, a border width
// painted in the panel's colour between them, and a caption drawn in the
// middle in the panel's font and text colour.
//
// A scale may send a new weight a hundred times a second, and digits this
// large are costly to draw: the caption is painted at most 25 times a
// second, always the newest, from pictures of its characters, and a new
// caption repaints only where the old and the new one have ink.
class CaptionPanel : public QFrame {
  Q_OBJECT

 public:
  enum class Bevel { None, Raised, Lowered };

  explicit CaptionPanel(QWidget* parent = nullptr);

  void setCaption(const QString& caption);
  // The caption as last painted (tests).
  const QString& paintedCaption() const { return painted_; }
  const QString& caption() const { return caption_; }
  void setColors(const QColor& background, const QColor& text);
  QColor backgroundColor() const;
  QColor textColor() const;
  // A panel has a raised outer bevel and nothing else.
  void setFrameLook(bool singleBorder, Bevel outer, Bevel inner, int borderWidth);

 signals:
  void clicked();
  void doubleClicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void ScheduleRepaint();
  void RepaintCaption();
  // Inside the border and the bevels, where the caption is centred.
  QRect CaptionArea() const;

  QString caption_;
  QString painted_;
  QElapsedTimer sinceRepaint_;
  QTimer repaintLater_;
  GlyphPictures glyphs_;
  ClickSequence clicks_;
  bool singleBorder_ = false;
  Bevel outer_ = Bevel::Raised;
  Bevel inner_ = Bevel::None;
  int borderWidth_ = 0;
};

}  // namespace scale
