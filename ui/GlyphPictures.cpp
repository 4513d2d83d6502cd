#include "ui/GlyphPictures.h"

#include <QFontMetricsF>
#include <algorithm>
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

// The ink of a character, with a pixel more on each side for the edges'
// antialiasing, from the pen on the baseline.
QRect InkOf(const QFontMetricsF& metrics, QChar character) {
  return metrics.boundingRect(character).toAlignedRect().adjusted(-1, -1, 1, 1);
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
  // The ink may reach past the advance and below the baseline.
  const QRect ink = InkOf(metrics, character);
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
  QPointF pen = Start(area, caption, font_);
  painter.save();
  painter.setClipRect(area, Qt::IntersectClip);
  for (const QChar character : caption) {
    const Picture& picture = PictureOf(character);
    if (!picture.image.isNull())
      painter.drawImage(QPointF(qRound(pen.x() + picture.offset.x()), qRound(pen.y() + picture.offset.y())),
                        picture.image);
    pen.rx() += picture.advance;
  }
  painter.restore();
}

QPointF GlyphPictures::Start(const QRect& area, const QString& caption, const QFont& font) {
  const QFontMetricsF metrics(font);
  qreal width = 0;
  for (const QChar character : caption) width += metrics.horizontalAdvance(character);
  // Centred as one line of text is: the line's height is ascent plus descent.
  const qreal baseline =
      area.top() + (area.height() - (metrics.ascent() + metrics.descent())) / 2 + metrics.ascent();
  return {area.left() + (area.width() - width) / 2, baseline};
}

QRegion GlyphPictures::Changes(const QRect& area, const QString& from, const QString& to,
                               const QFont& font) const {
  if (!StandsAlone(from) || !StandsAlone(to)) return area;
  const QFontMetricsF metrics(font);
  // Where a character's picture lands, as Draw rounds it, and a pixel more.
  const auto box = [&](QChar character, QPointF pen) {
    if (character.isSpace()) return QRect();
    return InkOf(metrics, character)
        .translated(qRound(pen.x()), qRound(pen.y()))
        .adjusted(-1, -1, 1, 1);
  };
  QPointF fromPen = Start(area, from, font);
  QPointF toPen = Start(area, to, font);
  QRegion changed;
  for (qsizetype at = 0; at < std::max(from.size(), to.size()); ++at) {
    const QChar was = at < from.size() ? from[at] : QChar(' ');
    const QChar is = at < to.size() ? to[at] : QChar(' ');
    if (was != is || fromPen != toPen) changed += box(was, fromPen) | box(is, toPen);
    fromPen.rx() += at < from.size() ? metrics.horizontalAdvance(was) : 0;
    toPen.rx() += at < to.size() ? metrics.horizontalAdvance(is) : 0;
  }
  return changed & area;
}

}  // namespace scale
