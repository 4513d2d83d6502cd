#include "ui/WindowApplication.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHelpEvent>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QToolTip>
#include <exception>
#include <thread>

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "ui/Icon.h"
#include "ui/MainWindow.h"
#include "ui/PopupWindow.h"
#include "ui/QtTranslations.h"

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

// SIGINT, SIGTERM and SIGHUP (a log-out, a service stop) end the event loop
// like closing the window, so the exchange stops in order and the log is
// complete. Blocked before any thread starts, so all of them inherit that,
// and read from a descriptor the event loop watches.
class TerminationSignals {
 public:
  TerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  }
  ~TerminationSignals() {
    if (fd_ >= 0) close(fd_);
  }
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // Quits the application when one arrives.
  void QuitOnArrival(QObject* owner) {
    if (fd_ < 0) return;
    auto* notifier = new QSocketNotifier(fd_, QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [this] {
      signalfd_siginfo info;
      while (read(fd_, &info, sizeof info) == sizeof info) {
      }
      QApplication::quit();
    });
  }

 private:
  int fd_ = -1;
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

int RunWindow(int& argc, char** argv, std::chrono::milliseconds tickPeriod,
              StartKeyboard startKeyboard) {
  TerminationSignals termination;
  WindowApplication application(argc, argv);
  // The font database is filled (fontconfig reads its configuration and an
  // entry for every font, some 10 ms) on a thread of its own while the
  // window is made, instead of when its first text is laid out, which then
  // finds it ready or waits for it.
  std::jthread fonts([] { QFontDatabase::families(); });
  termination.QuitOnArrival(&application);
  InstallQtTranslations(QLocale());
  QApplication::setApplicationName("scale-display");
  QGuiApplication::setDesktopFileName("scale-display");
  LongToolTips toolTips;
  application.installEventFilter(&toolTips);

  PopupWindow popup;
  MainWindow window(popup);
  fonts.join();
  window.SetTickPeriod(tickPeriod);
  window.SetKeyboardStarter(std::move(startKeyboard));
  // The program's icon goes to the window once it is made, still before it
  // is shown: given before, Qt sends it to the X server twice as the window
  // is made, all seven sizes each time (some 700 kB), and the first paint
  // waits for that.
  window.winId();
  QApplication::setWindowIcon(ProgramIcon());
  window.showMaximized();
  return QApplication::exec();
}

}  // namespace scale

// What the program that loads this module finds in it.
extern "C" const scale::WindowModule scale_display_window{SCALE_DISPLAY_VERSION, &scale::RunWindow};
