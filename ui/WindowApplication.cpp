#include "ui/WindowApplication.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMessageBox>
#include <QToolTip>
#include <exception>

#include "ui/Icon.h"
#include "ui/MainWindow.h"
#include "ui/PopupWindow.h"

namespace scale {
namespace {

const char* const ApplicationTitle = "     Весы << TORVEL >>";

// A handler's failure is shown and the program goes on, as the event loop
// cannot carry an exception.
class WindowApplication : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& failure) {
      Report(failure.what());
    } catch (...) {
      Report("");
    }
    return false;
  }

 private:
  static void Report(const QString& what) {
    QMessageBox::critical(nullptr, QString::fromUtf8(ApplicationTitle), what);
  }
};

// Hints stay up for ten seconds.
class LongToolTips : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ToolTip) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->toolTip().isEmpty()) return false;
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), widget->toolTip(), widget,
                       {}, 10000);
    return true;
  }
};

}  // namespace

int RunWindow(int& argc, char** argv, std::chrono::milliseconds tickPeriod) {
  WindowApplication application(argc, argv);
  QApplication::setApplicationName("scale-display");
  QGuiApplication::setDesktopFileName("scale-display");
  QApplication::setWindowIcon(ProgramIcon());
  LongToolTips toolTips;
  application.installEventFilter(&toolTips);

  PopupWindow popup;
  MainWindow window(popup);
  window.SetTickPeriod(tickPeriod);
  window.showMaximized();
  return QApplication::exec();
}

}  // namespace scale
