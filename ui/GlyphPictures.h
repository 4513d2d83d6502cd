#pragma once
#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRegion>
#include <QString>

class QPainter;

namespace scale {

// Draws a one-line caption centred in a rectangle from pictures of its
// characters, each made once. Digits as large as the weight's are beyond
// the size of glyphs Qt keeps, so drawing them as text fills their outlines
// again at every paint. A weight uses a dozen characters; their pictures
// take a fraction of the memory that pictures of whole captions would.
class GlyphPictures {
 public:
  void Draw(QPainter& painter, const QRect& area, const QString& caption, const QFont& font,
            const QColor& color);
  // Where a caption drawn in the area differs from another one: the places
  // of the characters that are not the same character in the same place,
  // so that a new caption repaints that much and no more.
  QRegion Changes(const QRect& area, const QString& from, const QString& to,
                  const QFont& font) const;
  // How many characters have a picture (tests).
  qsizetype Count() const { return pictures_.size(); }

 private:
  struct Picture {
    QImage image;    // empty for a blank character
    QPointF offset;  // of the image's top left from the pen on the baseline
    qreal advance = 0;
  };

  // Where a caption goes in an area: the pen's start on the baseline.
  static QPointF Start(const QRect& area, const QString& caption, const QFont& font);
  void Prepare(const QFont& font, const QColor& color, qreal pixelRatio);
  const Picture& PictureOf(QChar character);

  QFont font_;
  QColor color_;
  qreal pixelRatio_ = 0;
  QHash<char16_t, Picture> pictures_;
};

}  // namespace scale
