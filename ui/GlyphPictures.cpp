#include "ui/GlyphPictures.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>

namespace scale {
namespace {

// More characters than a weight, a status or a port name use: the panel
// shows some other text, and the pictures start over rather than grow.
constexpr qsizetype MostPictures = 48;

// Characters that do not stand alone (marks joined to the one before,
// halves of a pair) are left to the text engine.
bool StandsAlone(const QString& caption) {
  for (const QChar character : caption)
    if (character.isSurrogate() || character.isMark()) return false;
  return true;
}

}  // namespace

void GlyphPictures::Prepare(const QFont& font, const QColor& color, qreal pixelRatio) {
  if (font == font_ && color == color_ && pixelRatio == pixelRatio_ &&
      pictures_.size() <= MostPictures)
    return;
  pictures_.clear();
  font_ = font;
  color_ = color;
  pixelRatio_ = pixelRatio;
}

const GlyphPictures::Picture& GlyphPictures::PictureOf(QChar character) {
  auto found = pictures_.constFind(character.unicode());
  if (found != pictures_.constEnd()) return *found;

  const QFontMetricsF metrics(font_);
  Picture picture;
  picture.advance = metrics.horizontalAdvance(character);
  // The ink may reach past the advance and below the baseline; a pixel
  // more on each side keeps the edges' antialiasing.
  const QRect ink = metrics.boundingRect(character).toAlignedRect().adjusted(-1, -1, 1, 1);
  if (!character.isSpace() && !ink.isEmpty()) {
    QImage image(ink.size() * pixelRatio_, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio_);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(font_);
    painter.setPen(color_);
    painter.drawText(QPointF(-ink.left(), -ink.top()), QString(character));
    picture.image = image;
    picture.offset = QPointF(ink.left(), ink.top());
  }
  return *pictures_.insert(character.unicode(), picture);
}

void GlyphPictures::Draw(QPainter& painter, const QRect& area, const QString& caption,
                         const QFont& font, const QColor& color) {
  if (!StandsAlone(caption)) {
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, caption);
    return;
  }
  Prepare(font, color, painter.device()->devicePixelRatioF());
  qreal width = 0;
  for (const QChar character : caption) width += PictureOf(character).advance;
  // Centred as one line of text is: the line's height is ascent plus descent.
  const QFontMetricsF metrics(font_);
  const qreal baseline =
      area.top() + (area.height() - (metrics.ascent() + metrics.descent())) / 2 + metrics.ascent();
  qreal pen = area.left() + (area.width() - width) / 2;
  painter.save();
  painter.setClipRect(area, Qt::IntersectClip);
  for (const QChar character : caption) {
    const Picture& picture = PictureOf(character);
    if (!picture.image.isNull())
      painter.drawImage(QPointF(qRound(pen + picture.offset.x()), qRound(baseline + picture.offset.y())),
                        picture.image);
    pen += picture.advance;
  }
  painter.restore();
}

}  // namespace scale
