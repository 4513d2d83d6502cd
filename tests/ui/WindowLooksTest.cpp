#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextLayout>
#include <QToolButton>
#include <cmath>
#include <filesystem>
#include <map>

#include <QLibraryInfo>

#include "engine/MainWindowFields.h"
#include "links/SerialLink.h"
#include "support/FakeSerialDevice.h"
#include "ui/CaptionPanel.h"
#include "ui/ColorBox.h"
#include "ui/HelpLabel.h"
#include "ui/HelpTexts.h"
#include "ui/PersonInput.h"
#include "ui/QtTranslations.h"
#include "ui/WindowFixture.h"

namespace scale::testing {
namespace {

// WCAG 2 relative luminance and contrast ratio.
double Luminance(const QColor& colour) {
  const auto linear = [](int channel) {
    const double value = channel / 255.0;
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(colour.red()) + 0.7152 * linear(colour.green()) +
         0.0722 * linear(colour.blue());
}

double Contrast(const QColor& a, const QColor& b) {
  const double one = Luminance(a), other = Luminance(b);
  return (std::max(one, other) + 0.05) / (std::min(one, other) + 0.05);
}

// The colour of most pixels: a button's face.
QColor Commonest(const QImage& image) {
  std::map<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
  QRgb commonest = 0;
  int most = 0;
  for (const auto& [rgb, count] : counts)
    if (count > most) most = count, commonest = rgb;
  return QColor(commonest);
}

// Share of pixels of exactly that colour: a caption's own colour.
double Share(const QImage& image, const QColor& colour) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) count += (image.pixel(x, y) | 0xFF000000u) == colour.rgb();
  return static_cast<double>(count) / (image.width() * image.height());
}

class WindowLooksTest : public WindowFixture {
 protected:
  // What the button looks like at rest, under the pointer and pressed.
  std::vector<std::pair<const char*, QImage>> InEachState(QAbstractButton* button) {
    std::vector<std::pair<const char*, QImage>> pictures;
    pictures.emplace_back("at rest", button->grab().toImage());
    QTest::mouseMove(button);
    Linger(30);
    EXPECT_TRUE(button->underMouse());
    pictures.emplace_back("under the pointer", button->grab().toImage());
    QTest::mousePress(button, Qt::LeftButton);
    EXPECT_TRUE(button->isDown());
    pictures.emplace_back("pressed", button->grab().toImage());
    QTest::mouseRelease(button, Qt::LeftButton);
    QTest::mouseMove(window.get(), QPoint(window->width() - 5, window->height() - 5));
    return pictures;
  }
  void OpenSettingsPanel() {
    DoubleClick(Find("Panel_Scale"), QPoint(Find("Panel_Scale")->width() - 30, 300));
    ASSERT_TRUE(Find("ColorBox_Label")->isVisible());
  }
  FakeSerialDevice device;
};

// The red zero and green tare buttons keep their colour in every state, so
// that their white captions stay readable (3:1 at least, for large text).
TEST_F(WindowLooksTest, ZeroAndTareButtonsKeepTheirColoursUnderThePointerAndWhilePressed) {
  Open();
  window->ShowScaleButtons(true);
  window->RunPendingEffects();
  const QColor white(255, 255, 255);
  struct Button {
    const char* name;
    bool (*hasFaceHue)(const QColor&);
  };
  const Button buttons[] = {
      {"SpeedButton1", [](const QColor& c) { return c.red() > 2 * c.green() && c.red() > 2 * c.blue(); }},
      {"SpeedButton2", [](const QColor& c) { return c.green() > 2 * c.red() && c.green() > 2 * c.blue(); }},
  };
  for (const Button& button : buttons) {
    for (const auto& [state, picture] : InEachState(Find<QAbstractButton>(button.name))) {
      SCOPED_TRACE(std::string(button.name) + " " + state);
      const QColor face = Commonest(picture);
      EXPECT_TRUE(button.hasFaceHue(face)) << face.name().toStdString();
      EXPECT_GE(Contrast(face, white), 3.0) << face.name().toStdString();
      EXPECT_GT(Share(picture, white), 0.02) << "the caption is drawn in white";
    }
  }
}

// "Развернуть" in yellow on a face it can be read on: 4.5:1 at least.
TEST_F(WindowLooksTest, FullScreenButtonCaptionHasAReadableContrastInEveryState) {
  Open();
  OpenSettingsPanel();
  const QColor yellow(255, 255, 0);
  for (const auto& [state, picture] : InEachState(Find<QAbstractButton>("Button_FullScreen"))) {
    SCOPED_TRACE(state);
    const QColor face = Commonest(picture);
    EXPECT_GE(Contrast(face, yellow), 4.5) << face.name().toStdString();
    EXPECT_GT(Share(picture, yellow), 0.02) << "the caption is drawn in yellow";
  }
}

// How wide the dark grey ink of text is in a band of the picture: from the
// first to the last pixel of it (coloured swatches are no ink).
int InkWidth(const QImage& picture, const QRect& band) {
  int first = -1, last = -1;
  for (int x = band.left(); x <= band.right(); ++x)
    for (int y = band.top(); y <= band.bottom(); ++y) {
      const QColor pixel(picture.pixel(x, y));
      const int high = std::max({pixel.red(), pixel.green(), pixel.blue()});
      const int low = std::min({pixel.red(), pixel.green(), pixel.blue()});
      if (high < 110 && high - low < 30) {
        if (first < 0) first = x;
        last = x;
        break;
      }
    }
  return first < 0 ? 0 : last - first + 1;
}

// Every colour's name shows whole in the opened drop-down list of both
// pickers, however narrow the closed box: the ink of each drawn name is as
// wide as the name written out in full.
TEST_F(WindowLooksTest, ColourPickersListEveryNameWhole) {
  Open();
  for (const char* name : {"ColorBox_Label", "ColorBox_Font"}) {
    SCOPED_TRACE(name);
    OpenSettingsPanel();
    auto* box = Find<ColorBox>(name);
    QTest::mouseClick(box, Qt::LeftButton);
    QAbstractItemView* list = box->view();
    ASSERT_TRUE(ProcessEventsUntil([&] { return list->isVisible(); }));
    Wheel(list->viewport(), 20);  // up to the first colours
    Linger(30);
    const QImage picture = list->viewport()->grab().toImage();
    const QFontMetrics metrics(list->font());
    int checked = 0;
    for (int row = 1; row < box->count(); ++row) {  // black's swatch would count as ink
      const QRect item = list->visualRect(list->model()->index(row, 0));
      const QRect shown = item & picture.rect();
      // The highlighted item is drawn in other colours; one scrolled away is not drawn.
      if (row == box->currentIndex() || shown.height() < item.height()) continue;
      const QString text = box->itemText(row);
      // The name's own ink: its advance less the bearings at both ends.
      const int whole = metrics.horizontalAdvance(text) - metrics.leftBearing(text.front()) -
                        metrics.rightBearing(text.back());
      // Light edges of the outermost strokes fall below the ink's threshold;
      // an ellipsis in place of two letters takes five pixels or more.
      EXPECT_GE(InkWidth(picture, shown), whole - 3) << text.toStdString();
      checked += text == "Сине-зелёный";
    }
    EXPECT_EQ(checked, 1) << "Сине-зелёный, the longest name, is in sight";
    box->hidePopup();
    Click(Find("Panel_Scale"), QPoint(Find("Panel_Scale")->width() - 30, 300));
  }
}

// At the designed size the whole help text shows: its eight lines of text,
// the ETHERNET ones last, each line's columns lined up.
TEST_F(WindowLooksTest, HelpTextShowsWholeWithItsColumnsLinedUpAtTheDesignedSize) {
  Open();
  ResizeOuter(924, 603);
  auto* help = Find<HelpLabel>("Label_StartHelp");
  const QImage picture = help->grab().toImage();
  const QColor navy(0, 0, 128);
  // Bands of rows with text, each a line.
  int bands = 0;
  bool inBand = false;
  for (int y = 0; y < picture.height(); ++y) {
    bool text = false;
    for (int x = 0; x < picture.width() && !text; ++x) {
      const QColor pixel(picture.pixel(x, y));
      text = pixel.blue() < 200 && pixel.green() < 200;  // ink darker than the aqua
    }
    bands += text && !inBand;
    inBand = text;
  }
  EXPECT_EQ(bands, 8) << "the twelve lines hold eight of text";

  const TabbedTextLayout layout = help->Layout();
  QTextOption option;
  option.setTabs({QTextOption::Tab(layout.tabStop, QTextOption::LeftTab)});
  for (const QString& line : TabRunsCollapsed(StartHelpText).split('\n')) {
    const qsizetype tab = line.indexOf('\t');
    if (tab < 0) continue;
    QTextLayout laidOut(line, layout.font);
    laidOut.setTextOption(option);
    laidOut.beginLayout();
    QTextLine first = laidOut.createLine();
    laidOut.endLayout();
    EXPECT_DOUBLE_EQ(first.cursorToX(static_cast<int>(tab + 1)), layout.tabStop) << line.toStdString();
  }
  EXPECT_GT(layout.tabStop, 0);
  EXPECT_EQ(help->text(), StartHelpText) << "the text itself as written";
}

// Qt's own buttons speak the user's language: a Russian box has Russian
// buttons, the cause of the failure behind the details button.
TEST_F(WindowLooksTest, MessageBoxesGetQtsOwnTextsInRussian) {
  const std::string translations = QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString();
  if (!std::filesystem::exists(translations + "/qtbase_ru.qm")) {
    if (std::getenv("CI")) FAIL() << "qtbase_ru.qm missing (Debian package qt6-translations-l10n)";
    GTEST_SKIP() << "qtbase_ru.qm missing (Debian package qt6-translations-l10n); ./test installs it";
  }
  QTranslator* russian = InstallQtTranslations(QLocale(QLocale::Russian, QLocale::Russia));
  ASSERT_NE(russian, nullptr);
  WriteSetting("Base", "COM_Port", 7);
  device.RefuseOpens(true, {"/dev/ttyUSB1", "open", EACCES});
  Open();
  std::vector<QString> buttons;
  QString detail;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (!box || !box->isVisible()) continue;
      for (QAbstractButton* button : box->findChildren<QAbstractButton*>())
        if (button->isVisible()) buttons.push_back(button->text());
      detail = box->detailedText();
      box->done(QMessageBox::Ok);
    }
  });
  look.start(5);
  Click(Find("Button_Connect"));
  QCoreApplication::removeTranslator(russian);
  delete russian;
  ASSERT_FALSE(buttons.empty()) << "no message box";
  EXPECT_TRUE(std::any_of(buttons.begin(), buttons.end(),
                          [](const QString& text) { return text.startsWith("Показать"); }))
      << "the details button";
  for (const QString& text : buttons) EXPECT_FALSE(text.contains("Details")) << text.toStdString();
  EXPECT_NE(detail.indexOf("dialout"), -1) << "the cause";
}

// With no serial port at all the network link is taken by itself; the help
// text's place says so until a scale is chosen, as the panel is blank.
TEST_F(WindowLooksTest, WithoutASerialPortTheHelpTextsPlaceSaysWhyEthernetIsInUse) {
  device.AcceptOnly({});
  Open();
  window->Timer_StartComTimer();
  ASSERT_TRUE(SlaceDlg().Connected);
  ASSERT_EQ(SlaceDlg().PortNo, EthernetPortNo);
  auto* help = Find<QLabel>("Label_StartHelp");
  EXPECT_TRUE(help->isVisible());
  EXPECT_EQ(help->text(), NoSerialPortText);
  window->ShowReading(StateReading(ReadingState::NoLink));  // a registrar was chosen
  window->RunPendingEffects();
  EXPECT_FALSE(help->isVisible());
  Click(Find("Button_Connect"));
  EXPECT_TRUE(help->isVisible());
  EXPECT_EQ(help->text(), StartHelpText) << "switched off: the help again";
}

}  // namespace
}  // namespace scale::testing
