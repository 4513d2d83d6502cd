/*
 * Shrinks a tabbed text until it fits its label and draws it with one tab stop. Each paint
 * computes the layout afresh from the label's text, font and size, so none is stored that could go
 * stale.
 */
#include "ui/HelpLabel.h"

#include <QPainter>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace scale {
namespace {

QStringList Lines(const QString& text) {
  QStringList lines = text.split('\n');
  // A final newline leaves an empty last piece, which would count as one more line of height.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// The column for the text after the tabs, and the width of the whole text.
struct Columns {
  qreal tabStop = 0;
  qreal width = 0;
};

Columns MeasureColumns(const QStringList& lines, const QFontMetricsF& metrics) {
  Columns columns;
  for (const QString& line : lines) {
    const qsizetype tab = line.indexOf('\t');
    if (tab >= 0) columns.tabStop = std::max(columns.tabStop, metrics.horizontalAdvance(line.left(tab)));
  }
  columns.tabStop += metrics.averageCharWidth();
  for (const QString& line : lines) {
    const qsizetype tab = line.indexOf('\t');
    const qreal width = tab < 0 ? metrics.horizontalAdvance(line)
                                : columns.tabStop + metrics.horizontalAdvance(line.mid(tab + 1));
    columns.width = std::max(columns.width, width);
  }
  return columns;
}

}  // namespace

QString TabRunsCollapsed(const QString& text) {
  static const QRegularExpression tabRun("\t+");
  return QString(text).replace(tabRun, "\t");
}

TabbedTextLayout FitTabbedText(const QString& text, const QFont& font, const QSize& area) {
  const QStringList lines = Lines(TabRunsCollapsed(text));
  TabbedTextLayout layout{font, 0};
  // Expects a font sized in pixels: pixelSize() is -1 for one in points, and the search would
  // start at 1. If nothing fits, the 1-pixel layout stays.
  for (int pixels = std::max(1, font.pixelSize()); pixels >= 1; --pixels) {
    layout.font.setPixelSize(pixels);
    const QFontMetricsF metrics(layout.font);
    const Columns columns = MeasureColumns(lines, metrics);
    layout.tabStop = columns.tabStop;
    if (columns.width <= area.width() && metrics.lineSpacing() * lines.size() <= area.height())
      break;
  }
  return layout;
}

TabbedTextLayout HelpLabel::Layout() const { return FitTabbedText(text(), font(), contentsRect().size()); }

void HelpLabel::paintEvent(QPaintEvent*) {
  const TabbedTextLayout layout = Layout();
  QTextOption option(alignment());
  option.setWrapMode(QTextOption::NoWrap);
  option.setTabs({QTextOption::Tab(layout.tabStop, QTextOption::LeftTab)});
  QPainter painter(this);
  painter.setFont(layout.font);
  painter.setPen(palette().color(QPalette::WindowText));
  // Collapsed as in the measuring: a second tab would move past the only stop set.
  painter.drawText(QRectF(contentsRect()), TabRunsCollapsed(text()), option);
}

}  // namespace scale
