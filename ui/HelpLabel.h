#pragma once
#include <QFont>
#include <QFontMetricsF>
#include <QSize>
#include <QString>
#include <QTextOption>

#include "ui/ClickLabel.h"

namespace scale {

// How a text of lines with tab-separated columns is drawn: the font, and
// the one tab stop at which the text after the tabs of every line starts.
struct TabbedTextLayout {
  QFont font;
  qreal tabStop = 0;
};

// The text as it is drawn: each run of tabs is one step to the column (the
// text counts on tab stops eight characters apart to line its columns up,
// which holds for no font here).
QString TabRunsCollapsed(const QString& text);

// The largest font no larger than `font` at which every line of the text
// fits `area`, with the column after the widest text before a tab. Never
// smaller than one pixel.
TabbedTextLayout FitTabbedText(const QString& text, const QFont& font, const QSize& area);

// The help text's label: its lines keep their columns, and the whole text
// is drawn, in a smaller font where the label is too small for its own.
class HelpLabel : public ClickLabel {
  Q_OBJECT

 public:
  using ClickLabel::ClickLabel;
  // What the paint uses now.
  TabbedTextLayout Layout() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace scale
