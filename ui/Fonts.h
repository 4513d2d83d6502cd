#pragma once
#include <QFont>

namespace scale {

// The design's font, Tahoma, at a character height in pixels; where Tahoma
// is missing (any Linux desktop) a sans-serif face with Cyrillic stands in,
// the condensed one first, as Tahoma is narrow.
inline QFont DesignFont(int pixels, bool bold = false) {
  QFont font;
  font.setFamilies({"Tahoma", "DejaVu Sans Condensed", "DejaVu Sans"});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixels > 0 ? pixels : 1);
  font.setBold(bold);
  return font;
}

}  // namespace scale
