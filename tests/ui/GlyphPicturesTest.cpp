#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cstdlib>

#include "ui/Fonts.h"
#include "ui/GlyphPictures.h"

namespace scale::testing {
namespace {

const QColor Background(0, 0, 255);
const QColor Ink(255, 255, 0);

struct Drawn {
  QRect inkBox;   // the pixels that differ from the background
  double ink = 0;  // their summed distance from it
};

Drawn Measure(const QImage& image) {
  Drawn drawn;
  int left = image.width(), top = image.height(), right = -1, bottom = -1;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      const int distance = std::abs(pixel.red() - Background.red()) +
                           std::abs(pixel.green() - Background.green()) +
                           std::abs(pixel.blue() - Background.blue());
      if (distance == 0) continue;
      drawn.ink += distance;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  if (right >= 0) drawn.inkBox = QRect(QPoint(left, top), QPoint(right, bottom));
  return drawn;
}

QImage Canvas(qreal pixelRatio) {
  QImage image(QSize(900, 300) * pixelRatio, QImage::Format_RGB32);
  image.setDevicePixelRatio(pixelRatio);
  image.fill(Background);
  return image;
}

// The weight's digits, a status, a port's caption, in the sizes the window
// uses them, on a plain and on a high-density screen: the pictures land
// where the text engine puts the same caption, centred, with the same ink.
TEST(GlyphPicturesTest, DrawTheCaptionWhereAndAsTextDrawingDoes) {
  const struct {
    QString caption;
    int pixels;
    bool bold;
    qreal pixelRatio;
  } cases[] = {
      {"1,234 kg", 160, true, 1.0}, {"-0,005 kg", 160, true, 2.0}, {"Нет связи", 90, true, 1.0},
      {"STAB", 40, true, 1.5},      {"COM7", 13, false, 1.0},      {"123 456 g", 200, true, 1.0},
  };
  const QRect area(20, 10, 860, 280);
  for (const auto& each : cases) {
    SCOPED_TRACE(each.caption.toStdString() + " at " + std::to_string(each.pixels) + " px, ratio " +
                 std::to_string(each.pixelRatio));
    const QFont font = DesignFont(each.pixels, each.bold);
    QImage asText = Canvas(each.pixelRatio);
    {
      QPainter painter(&asText);
      painter.setFont(font);
      painter.setPen(Ink);
      painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, each.caption);
    }
    QImage asPictures = Canvas(each.pixelRatio);
    GlyphPictures pictures;
    {
      QPainter painter(&asPictures);
      pictures.Draw(painter, area, each.caption, font, Ink);
    }
    const Drawn expected = Measure(asText);
    const Drawn got = Measure(asPictures);
    ASSERT_FALSE(expected.inkBox.isEmpty());
    const int slack = static_cast<int>(std::ceil(2 * each.pixelRatio));
    EXPECT_NEAR(got.inkBox.left(), expected.inkBox.left(), slack);
    EXPECT_NEAR(got.inkBox.right(), expected.inkBox.right(), slack);
    EXPECT_NEAR(got.inkBox.top(), expected.inkBox.top(), slack);
    EXPECT_NEAR(got.inkBox.bottom(), expected.inkBox.bottom(), slack);
    EXPECT_NEAR(got.ink, expected.ink, 0.04 * expected.ink);
  }
}

// A new caption is painted over the old one only where they differ: the
// panel after that repaint is the panel painted afresh, and a weight that
// changes in its last digit repaints little more than that digit.
TEST(GlyphPicturesTest, ChangesAreWhereANewCaptionDiffersFromTheOld) {
  const QFont font = DesignFont(160, true);
  const QRect area(20, 10, 860, 280);
  const struct {
    QString from, to;
  } cases[] = {
      {"1,234 kg", "1,235 kg"}, {"1,234 kg", "12,345 kg"}, {"1,234 kg", "Нет связи"},
      {"Нет связи", "1 kg"},    {"- 1,234 kg", "1,234 kg"}, {"", "0,000 kg"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE((each.from + " -> " + each.to).toStdString());
    GlyphPictures pictures;
    QImage repainted = Canvas(1.0);
    {
      QPainter painter(&repainted);
      pictures.Draw(painter, area, each.from, font, Ink);
    }
    const QRegion changes = pictures.Changes(area, each.from, each.to, font);
    {
      QPainter painter(&repainted);
      painter.setClipRegion(changes);
      painter.fillRect(repainted.rect(), Background);
      pictures.Draw(painter, area, each.to, font, Ink);
    }
    QImage afresh = Canvas(1.0);
    {
      QPainter painter(&afresh);
      pictures.Draw(painter, area, each.to, font, Ink);
    }
    EXPECT_TRUE(repainted == afresh);
  }
  GlyphPictures pictures;
  const QRect digit = pictures.Changes(area, "1,234 kg", "1,235 kg", font).boundingRect();
  const QRect whole = pictures.Changes(area, "", "1,235 kg", font).boundingRect();
  EXPECT_LT(digit.width() * 4, whole.width()) << "one digit's place, not the caption's";
  EXPECT_TRUE(pictures.Changes(area, "1,234 kg", "1,234 kg", font).isEmpty());
}

// A stream of weights reuses the pictures of its few characters; a new
// colour makes new pictures, and nothing of the old colour is drawn.
TEST(GlyphPicturesTest, PicturesAreKeptPerCharacterAndRemadeForANewColour) {
  GlyphPictures pictures;
  const QFont font = DesignFont(120, true);
  QImage canvas = Canvas(1.0);
  {
    QPainter painter(&canvas);
    for (int grams = -9999; grams <= 99999; grams += 7)
      pictures.Draw(painter, canvas.rect(), QString::number(grams) + " kg", font, Ink);
  }
  EXPECT_EQ(pictures.Count(), 14) << "ten digits, the minus, a space, k and g";

  const QColor other(255, 0, 0);
  canvas.fill(Background);
  {
    QPainter painter(&canvas);
    pictures.Draw(painter, canvas.rect(), "88", font, other);
  }
  bool sawOther = false;
  for (int y = 0; y < canvas.height(); ++y)
    for (int x = 0; x < canvas.width(); ++x) {
      const QColor pixel = canvas.pixelColor(x, y);
      ASSERT_EQ(pixel.green(), 0) << "yellow left at " << x << "," << y;
      sawOther = sawOther || pixel == other;
    }
  EXPECT_TRUE(sawOther);
  EXPECT_EQ(pictures.Count(), 1);
}

}  // namespace
}  // namespace scale::testing
