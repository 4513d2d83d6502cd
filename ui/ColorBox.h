#pragma once
#include <QColor>
#include <QComboBox>

namespace scale {

// A drop-down list of the sixteen standard named colours, each with a swatch.
class ColorBox : public QComboBox {
  Q_OBJECT

 public:
  explicit ColorBox(QWidget* parent = nullptr);
  // Chooses the item of that colour; a colour not in the list chooses none.
  void setCurrentColor(const QColor& color);
  QColor currentColor() const;
  // The drop-down list is as wide as its longest item, however narrow the box.
  void showPopup() override;

 signals:
  // The user picked an item (also the one already chosen).
  void colorPicked(const QColor& color);
};

}  // namespace scale
