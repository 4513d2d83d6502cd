#pragma once
#include <QImage>
#include <QPoint>
#include <QRect>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/XvfbServer.h"

namespace scale::testing {

// Where a window is on the screen: its client area, and its outer size,
// frame included, from which the window lays its controls out.
struct WindowPlace {
  QRect client;
  int outerWidth = 0;
  int outerHeight = 0;
  // A point given in the client area's coordinates, on the screen.
  QPoint At(int x, int y) const { return client.topLeft() + QPoint(x, y); }
  QRect Area(int x, int y, int width, int height) const { return {At(x, y), QSize(width, height)}; }
};

// A desktop of the test's own: an X server (Xvfb) of 1280 x 1024 whose
// windows openbox manages, and, when asked, trayer as its notification
// area. A person's pointer and keys are played with xdotool (XTest).
class Desktop {
 public:
  // nullptr with the reason when a part does not come up.
  static std::unique_ptr<Desktop> Start(bool notificationArea, std::string& error);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  const std::string& Display() const { return server_->Display(); }
  // The notification area comes up now, on a desktop started without one
  // (a panel that starts late at a slow login); false with the reason.
  bool StartNotificationArea(std::string& error);

  // The pointer moved there; a click, a double click as a person makes it
  // (press, release, 90 ms, press, release); a press and a release.
  void MoveTo(QPoint at) const;
  void Click(QPoint at) const;
  void DoubleClick(QPoint at) const;
  void Press(QPoint at) const;
  void Release() const;
  // Keys by their X names ("Up", "Return"), one after another.
  void Keys(const std::vector<std::string>& names) const;
  // The window manager minimises the window, as its title bar's button does.
  void Minimise(const std::string& title) const;

  // The whole screen as it is now.
  QImage Shot() const;
  // The viewable window of that title (_NET_WM_NAME), or nothing.
  std::optional<WindowPlace> Find(const std::string& title) const;
  // The notification area's icons, or an empty rectangle without one.
  QRect NotificationIcons() const;
  // Whether the pointer is on a program's icon in the notification area.
  bool PointerOnProgramIcon() const;
  // A person's click on the icon once it is in place and the pointer rests
  // on it: where it was clicked, or nothing when no icon came to rest.
  std::optional<QPoint> ClickNotificationIcon() const;

 private:
  Desktop() = default;
  void Xdotool(const std::vector<std::string>& arguments) const;

  std::unique_ptr<XvfbServer> server_;
  std::unique_ptr<ChildProcess> windowManager_;
  std::unique_ptr<ChildProcess> notificationArea_;
};

// The programs this needs; "" when all are installed, else what is missing.
std::string MissingDesktopPrograms();

// Makes the desktop, or ends the test: skipped with the reason outside CI,
// failed under CI, which installs every program.
#define START_DESKTOP_OR_SKIP(desktop, notificationArea)                              \
  std::string whyNoDesktop_ = MissingDesktopPrograms();                                \
  if (!whyNoDesktop_.empty()) {                                                        \
    if (std::getenv("CI")) FAIL() << whyNoDesktop_ << " missing: CI needs it";         \
    GTEST_SKIP() << whyNoDesktop_ << " missing; ./test installs it";                   \
  }                                                                                    \
  const auto desktop = Desktop::Start(notificationArea, whyNoDesktop_);                \
  ASSERT_NE(desktop, nullptr) << whyNoDesktop_

// Pictures of the screen are judged by regions and colours.
// Share of the region's pixels for which `match` holds.
double ShareOf(const QImage& picture, const QRect& region, bool (*match)(QRgb));
// The colour of most of the region's pixels.
QRgb CommonestIn(const QImage& picture, const QRect& region);
// WCAG 2 contrast ratio of two colours.
double Contrast(QRgb one, QRgb other);
// The rows of the region that hold pixels for which `match` holds: the
// height of what is drawn there (digits, text).
int InkHeight(const QImage& picture, const QRect& region, bool (*match)(QRgb));

bool IsBlue(QRgb pixel);    // the weight panel's own blue
bool IsYellow(QRgb pixel);  // its digits
bool IsRed(QRgb pixel);
bool IsWhite(QRgb pixel);
bool IsAqua(QRgb pixel);    // the help text's label
bool IsLight(QRgb pixel);   // a list's or an edit's face

}  // namespace scale::testing
