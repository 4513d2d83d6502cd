// The floor of the window's costs: a bare Qt 6 window holding as many
// widgets as the display makes (38 with the window itself), of the same
// kinds, shown maximised, and nothing else: no timers, no threads.
//   bare_window [--title TEXT]
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#include <cstring>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QString title = "bare window";
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--title")) title = QString::fromUtf8(argv[i + 1]);

  QWidget window;
  window.setWindowTitle(title);
  window.resize(924, 603);
  int placed = 0;
  const auto place = [&](QWidget* widget) {
    widget->setGeometry(10 + (placed % 6) * 150, 10 + (placed / 6) * 60, 140, 40);
    ++placed;
  };
  for (int i = 0; i < 20; ++i) {
    auto* label = new QLabel(QString("Label %1").arg(i), &window);
    place(label);
  }
  for (int i = 0; i < 6; ++i) {
    auto* button = new QToolButton(&window);
    button->setText(QString("Button %1").arg(i));
    place(button);
  }
  for (int i = 0; i < 4; ++i) {
    auto* list = new QComboBox(&window);
    list->addItems({"one", "two", "three"});
    place(list);
  }
  for (int i = 0; i < 2; ++i) place(new QLineEdit("5001", &window));
  place(new QPushButton("Push", &window));
  place(new QCheckBox(&window));
  place(new QGroupBox("Group", &window));
  auto* scales = new QListWidget(&window);
  scales->addItems({"010 . 077 . 000 . 002  - LBX"});
  place(scales);
  auto* panel = new QFrame(&window);
  panel->setFrameShape(QFrame::Panel);
  place(panel);  // 37 children

  window.showMaximized();
  return QApplication::exec();
}
