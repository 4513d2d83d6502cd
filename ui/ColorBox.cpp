#include "ui/ColorBox.h"

#include <QAbstractItemView>
#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QStyledItemDelegate>

namespace scale {
namespace {

struct NamedColor {
  const char* name;
  QRgb rgb;
};

// The standard colours in their usual order, black to white.
constexpr NamedColor StandardColors[] = {
    {"Чёрный", qRgb(0, 0, 0)},          {"Бордовый", qRgb(128, 0, 0)},
    {"Зелёный", qRgb(0, 128, 0)},       {"Оливковый", qRgb(128, 128, 0)},
    {"Тёмно-синий", qRgb(0, 0, 128)},   {"Фиолетовый", qRgb(128, 0, 128)},
    {"Сине-зелёный", qRgb(0, 128, 128)}, {"Серый", qRgb(128, 128, 128)},
    {"Серебристый", qRgb(192, 192, 192)}, {"Красный", qRgb(255, 0, 0)},
    {"Салатовый", qRgb(0, 255, 0)},     {"Жёлтый", qRgb(255, 255, 0)},
    {"Синий", qRgb(0, 0, 255)},         {"Фуксия", qRgb(255, 0, 255)},
    {"Голубой", qRgb(0, 255, 255)},     {"Белый", qRgb(255, 255, 255)},
};

// Edged in grey, so that white shows on a white list too.
QPixmap Swatch(QRgb rgb) {
  QPixmap swatch(14, 14);
  swatch.fill(QColor(rgb));
  QPainter painter(&swatch);
  painter.setPen(QColor(128, 128, 128));
  painter.drawRect(swatch.rect().adjusted(0, 0, -1, -1));
  return swatch;
}

}  // namespace

ColorBox::ColorBox(QWidget* parent) : QComboBox(parent) {
  for (const NamedColor& color : StandardColors)
    addItem(QIcon(Swatch(color.rgb)), QString::fromUtf8(color.name), QColor(color.rgb));
  connect(this, &QComboBox::activated, this,
          [this](int index) { emit colorPicked(itemData(index).value<QColor>()); });
  // Items drawn as list items, which ask for the width of their name and
  // swatch, and take the width of the list when it grows (showPopup).
  setItemDelegate(new QStyledItemDelegate(this));
  if (auto* list = qobject_cast<QListView*>(view())) list->setResizeMode(QListView::Adjust);
}

void ColorBox::setCurrentColor(const QColor& color) {
  setCurrentIndex(findData(QColor(color.rgb())));
}

QColor ColorBox::currentColor() const { return currentData().value<QColor>(); }

void ColorBox::showPopup() {
  QComboBox::showPopup();
  // Qt sizes the list from the box's own text widths; the items need their
  // margins too and would lose the middle of a long name.
  QAbstractItemView* list = view();
  const int missing = list->sizeHintForColumn(modelColumn()) - list->viewport()->width();
  if (missing <= 0) return;
  QWidget* popup = list->window();
  popup->resize(popup->width() + missing, popup->height());
}

}  // namespace scale
