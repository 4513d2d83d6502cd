/*
 * Runs a private X desktop out of child processes, plays a person's input on it through xdotool,
 * and reads the result back through Xlib. The server comes up first, since its display name is
 * handed to every other program, then the window manager, then the notification area if wanted.
 * Each question about the screen opens its own X connection and closes it again, so no X state is
 * carried between calls. Positions are root window coordinates throughout, so a place found in a
 * window or a picture can be clicked as it is. The functions at the end measure pictures and need
 * no display.
 */
#include "e2e_desktop/Desktop.h"

#include <strings.h>
#include <unistd.h>

#include <QColor>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include "support/WaitFor.h"

// After Qt: Xlib's macros would break Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tools/window-shot/WindowTitle.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

// The program's full path from PATH; "" when it is not installed.
std::string ProgramPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':'))
    if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0)
      return folder + "/" + program;
  return "";
}

// Windows come and go while they are looked at: an error about one that
// has just gone means no more than that.
int IgnoreError(::Display*, XErrorEvent*) { return 0; }

// An Xlib connection for one question.
class Connection {
 public:
  // Xlib's error handler is one for the whole process, and its default ends the process, so a
  // window that vanishes between two requests would otherwise end the test.
  explicit Connection(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    XSetErrorHandler(IgnoreError);
  }
  ~Connection() {
    if (display_) XCloseDisplay(display_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ::Display* operator*() const { return display_; }
  explicit operator bool() const { return display_ != nullptr; }

 private:
  ::Display* display_;
};

// The values of a property of 32-bit items (_NET_FRAME_EXTENTS, a WINDOW).
std::vector<long> Cardinals(::Display* display, Window window, const char* name) {
  // Reads at most 16 items. A property the window lacks comes back with format 0 and no items, so
  // the result is empty, which the callers take as "not set".
  const Atom property = XInternAtom(display, name, False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> values;
  if (XGetWindowProperty(display, window, property, 0, 16, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success && data) {
    // Xlib hands out 32-bit items as an array of long, even where long has 64 bits; reading them
    // as int32_t would split each value in two.
    const long* longs = reinterpret_cast<const long*>(data);
    if (format == 32) values.assign(longs, longs + count);
    XFree(data);
  }
  return values;
}

// A mapped window inside an unmapped parent does not count: IsViewable needs all its ancestors
// mapped too.
bool Viewable(::Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// Every window under `window`, depth first, for which `wanted` holds.
template <typename Wanted>
void Collect(::Display* display, Window window, Wanted wanted, std::vector<Window>& found) {
  if (wanted(window)) found.push_back(window);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  // The window may have gone since its parent listed it; its branch is then skipped and the search
  // goes on.
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
  for (unsigned i = 0; i < count; ++i) Collect(display, children[i], wanted, found);
  if (children) XFree(children);
}

// The position in the attributes is relative to the parent, which may be the window manager's
// frame, so the window's own corner is translated to the root. A window that has gone gives an
// empty rectangle.
QRect OnScreen(::Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return {};
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  return {x, y, attributes.width, attributes.height};
}

// A program's own window of an icon's size in the panel: it carries its
// program's class (the panel's wrappers around the icons carry trayer's).
bool IsProgramIcon(::Display* display, Window window) {
  if (!Viewable(display, window)) return false;
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint)) return false;
  // Compared before the strings are freed below, and kept as a plain bool for the return.
  const bool program = hint.res_class && strcasecmp(hint.res_class, "trayer") != 0;
  XFree(hint.res_name);
  XFree(hint.res_class);
  const QRect area = OnScreen(display, window);
  return program && area.width() >= 16 && area.height() >= 16;
}

// A window manager that follows the EWMH standard sets this property on the root window, so its
// presence shows that the manager is up, not just its process started.
bool WindowManagerRuns(const std::string& name) {
  Connection display(name);
  return display && !Cardinals(*display, DefaultRootWindow(*display), "_NET_SUPPORTING_WM_CHECK")
                         .empty();
}

// The program that serves as the system tray of screen 0 owns this selection; without an owner,
// icons have nowhere to dock.
bool NotificationAreaRuns(const std::string& name) {
  Connection display(name);
  return display && XGetSelectionOwner(*display, XInternAtom(*display, "_NET_SYSTEM_TRAY_S0",
                                                             False)) != None;
}

std::string Point(int value) { return std::to_string(value); }

}  // namespace

std::string MissingDesktopPrograms() {
  std::string missing;
  for (const char* program : {"Xvfb", "openbox", "xdotool", "trayer"})
    if (ProgramPath(program).empty()) missing += (missing.empty() ? "" : ", ") + std::string(program);
  return missing;
}

std::unique_ptr<Desktop> Desktop::Start(bool notificationArea, std::string& error) {
  // The constructor is private, out of reach of std::make_unique.
  std::unique_ptr<Desktop> desktop(new Desktop);
  desktop->server_ = XvfbServer::Start({"-screen", "0", "1280x1024x24"}, error);
  if (!desktop->server_) return nullptr;
  const std::string display = "DISPLAY=" + desktop->Display();
  // Now and then openbox ends at once, without a word, when others start
  // on other displays at the same moment (on a busy machine, several times
  // in a row): it is started again, a little later each time.
  std::string ends;
  // Up to six attempts; the loop also ends as soon as a window manager is found on the display.
  for (int attempt = 1; attempt <= 6 && !WindowManagerRuns(desktop->Display()); ++attempt) {
    desktop->windowManager_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{ProgramPath("openbox"), "--sm-disable"},
        std::vector<std::string>{display});
    // Stops early when openbox has ended, so a failed start does not cost the full 10 s.
    WaitFor([&] {
      return WindowManagerRuns(desktop->Display()) || desktop->windowManager_->Wait(0ms) >= 0;
    }, 10s, 100ms);
    // A negative status means the process still runs: either it is up or the 10 s have passed, and
    // the check after the loop tells which. Only one that ended is started again.
    const int status = desktop->windowManager_->Wait(0ms);
    if (status < 0) break;
    ends += (ends.empty() ? "" : ", ") + std::to_string(status);
    // The pause grows from 200 ms after the first attempt to 1200 ms after the sixth.
    std::this_thread::sleep_for(attempt * 200ms);
  }
  if (!WindowManagerRuns(desktop->Display())) {
    error = "openbox did not come up on " + desktop->Display() +
            (ends.empty() ? " in 10 s" : " (it ended with status " + ends + ")") + ": " +
            desktop->windowManager_->Stderr();
    return nullptr;
  }
  // Returning nullptr destroys the desktop, and with it whatever had already come up.
  if (notificationArea && !desktop->StartNotificationArea(error)) return nullptr;
  return desktop;
}

bool Desktop::StartNotificationArea(std::string& error) {
  // The height of 32 is also how NotificationIcons recognises the panel; change both together.
  notificationArea_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{ProgramPath("trayer"), "--edge", "bottom", "--align", "right",
                               "--widthtype", "request", "--height", "32", "--SetDockType", "true",
                               "--transparent", "false"},
      std::vector<std::string>{"DISPLAY=" + Display()});
  if (WaitFor([&] { return NotificationAreaRuns(Display()); }, 10s, 100ms)) return true;
  error = "trayer did not come up: " + notificationArea_->Stderr();
  return false;
}

// The server goes last, as a member destroyed after this body has run.
Desktop::~Desktop() {
  // The programs on the display first, then the display.
  notificationArea_.reset();
  windowManager_.reset();
}

// Waits up to 10 s for xdotool to finish, so that its events are sent before the caller looks at
// the screen. Its status is dropped: a failed action shows only in what the test sees next.
void Desktop::Xdotool(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv{ProgramPath("xdotool")};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildProcess(argv, {"DISPLAY=" + Display()}).Wait(10s);
}

void Desktop::MoveTo(QPoint at) const { Xdotool({"mousemove", Point(at.x()), Point(at.y())}); }

void Desktop::Click(QPoint at) const {
  Xdotool({"mousemove", Point(at.x()), Point(at.y()), "click", "1"});
}

// One xdotool run makes both clicks, because two runs would add a program's start time to the 90
// ms between them.
void Desktop::DoubleClick(QPoint at) const {
  Xdotool({"mousemove", Point(at.x()), Point(at.y()), "click", "--repeat", "2", "--delay", "90",
           "1"});
}

// The button stays down until Release, so that a control can be looked at while pressed.
void Desktop::Press(QPoint at) const {
  Xdotool({"mousemove", Point(at.x()), Point(at.y()), "mousedown", "1"});
}

void Desktop::Release() const { Xdotool({"mouseup", "1"}); }

void Desktop::Keys(const std::vector<std::string>& names) const {
  std::vector<std::string> arguments{"key", "--delay", "30"};
  arguments.insert(arguments.end(), names.begin(), names.end());
  Xdotool(arguments);
}

// xdotool takes the title as a regular expression, anchored here to match it whole; characters
// such as dots or brackets in a title would act as operators.
void Desktop::Minimise(const std::string& title) const {
  Xdotool({"search", "--name", "^" + title + "$", "windowminimize"});
}

QImage Desktop::Shot() const {
  Connection display(Display());
  if (!display) return {};
  const Window root = DefaultRootWindow(*display);
  XWindowAttributes attributes;
  XGetWindowAttributes(*display, root, &attributes);
  XImage* image = XGetImage(*display, root, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image) return {};
  // The server runs at 24 bits, so a pixel already has the 0xRRGGBB layout of QRgb and needs only
  // the opaque alpha byte added.
  QImage shot(attributes.width, attributes.height, QImage::Format_RGB32);
  for (int y = 0; y < attributes.height; ++y)
    for (int x = 0; x < attributes.width; ++x)
      shot.setPixel(x, y, static_cast<QRgb>(XGetPixel(image, x, y)) | 0xFF000000u);
  XDestroyImage(image);
  return shot;
}

// Takes the first match of a depth-first search from the root. A window counts only while
// viewable, so a minimised or hidden one gives nothing, which the tests use to see that it has
// left the screen.
std::optional<WindowPlace> Desktop::Find(const std::string& title) const {
  Connection display(Display());
  if (!display) return std::nullopt;
  std::vector<Window> found;
  Collect(*display, DefaultRootWindow(*display), [&](Window window) {
    return WindowTitle(*display, window) == title && Viewable(*display, window);
  }, found);
  if (found.empty()) return std::nullopt;
  WindowPlace place;
  place.client = OnScreen(*display, found.front());
  // left, right, top, bottom
  const std::vector<long> frame = Cardinals(*display, found.front(), "_NET_FRAME_EXTENTS");
  // With side borders of 5 and 5, a client 1270 wide gives 1280. Without the four frame values the
  // outer size equals the client's.
  place.outerWidth = place.client.width() + (frame.size() == 4 ? int(frame[0] + frame[1]) : 0);
  place.outerHeight = place.client.height() + (frame.size() == 4 ? int(frame[2] + frame[3]) : 0);
  return place;
}

// Works in two passes: first the panel's windows by class and height, then the programs' own
// windows inside them. The result is the rectangle around all icons, which is the icon itself when
// there is one.
QRect Desktop::NotificationIcons() const {
  Connection display(Display());
  if (!display) return {};
  std::vector<Window> panels;
  Collect(*display, DefaultRootWindow(*display), [&](Window window) {
    XClassHint hint{};
    if (!XGetClassHint(*display, window, &hint)) return false;
    const bool trayer = hint.res_class && strcasecmp(hint.res_class, "trayer") == 0;
    XFree(hint.res_name);
    XFree(hint.res_class);
    return trayer && Viewable(*display, window) && OnScreen(*display, window).height() == 32;
  }, panels);
  // The icons the panel shows: the programs' own windows in it, each
  // embedded and mapped, so that a click there reaches its program (on a
  // busy machine the panel makes room, and maps its wrapper, before the
  // icon is mapped into it).
  QRect icons;
  for (Window panel : panels) {
    std::vector<Window> inside;
    Collect(*display, panel, [&](Window window) {
      return window != panel && IsProgramIcon(*display, window);
    }, inside);
    // Uniting with the empty start rectangle gives the icon's own area, and an icon reached twice
    // changes nothing.
    for (Window window : inside) icons |= OnScreen(*display, window);
  }
  return icons;
}

bool Desktop::PointerOnProgramIcon() const {
  Connection display(Display());
  if (!display) return false;
  // Down from the root to the deepest window under the pointer.
  Window under = DefaultRootWindow(*display), root = 0, child = 0;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned buttons = 0;
  // Each query names the child that holds the pointer; when there is none, the deepest window is
  // reached.
  while (XQueryPointer(*display, under, &root, &child, &rootX, &rootY, &x, &y, &buttons) &&
         child != None)
    under = child;
  return IsProgramIcon(*display, under);
}

std::optional<QPoint> Desktop::ClickNotificationIcon() const {
  // The pointer brought to the icon, and the click made once it rests on
  // the program's own icon window, in the same place on two looks: a panel
  // still placing the icon moves it from under the pointer.
  QRect icons;
  // Takes at least two looks: the first finds a rectangle unlike the empty one and moves the
  // pointer there, and a later one, 300 ms or more on, must find the same rectangle with the
  // pointer on the icon.
  const bool resting = WaitFor([&] {
    const QRect now = NotificationIcons();
    const bool settled = now.width() >= 16 && now == icons && PointerOnProgramIcon();
    if (now.width() >= 16 && now != icons) MoveTo(now.center());
    // Remembered only after both comparisons, which need the rectangle of the look before.
    icons = now;
    return settled;
  }, 10s, 300ms);
  if (!resting) return std::nullopt;
  Click(icons.center());
  return icons.center();
}

double ShareOf(const QImage& picture, const QRect& region, bool (*match)(QRgb)) {
  // Only the part inside the picture counts, for the divisor too. A null picture from a failed
  // Shot has no area and gives 0 rather than a division by zero.
  const QRect inside = region & picture.rect();
  if (inside.isEmpty()) return 0;
  int count = 0;
  // QRect's bottom and right are the last row and column inside, hence <= in these loops.
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) count += match(picture.pixel(x, y));
  return static_cast<double>(count) / (inside.width() * inside.height());
}

QRgb CommonestIn(const QImage& picture, const QRect& region) {
  std::map<QRgb, int> counts;
  const QRect inside = region & picture.rect();
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) ++counts[picture.pixel(x, y)];
  // On a tie the lowest colour value wins, as the map is sorted by colour and max_element keeps
  // the first of equals.
  const auto most = std::max_element(counts.begin(), counts.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
  // An empty region gives 0, which is transparent black and not a colour taken from the picture.
  return most == counts.end() ? 0 : most->first;
}

// The order of the colours does not matter. White on black gives 1.05 / 0.05 = 21, the highest
// ratio, and two equal colours give 1.
double Contrast(QRgb one, QRgb other) {
  const auto luminance = [](QRgb colour) {
    const auto linear = [](int channel) {
      const double value = channel / 255.0;
      // Undoes the sRGB encoding: a straight line for the darkest values, a power curve above
      // them.
      return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(colour)) + 0.7152 * linear(qGreen(colour)) +
           0.0722 * linear(qBlue(colour));
  };
  const double a = luminance(one), b = luminance(other);
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// Measures from the first matching row to the last, gaps included: ink in rows 10 and 14 alone
// gives 5.
int InkHeight(const QImage& picture, const QRect& region, bool (*match)(QRgb)) {
  const QRect inside = region & picture.rect();
  int first = -1, last = -1;
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x)
      if (match(picture.pixel(x, y))) {
        if (first < 0) first = y;
        last = y;
        // One matching pixel settles the row.
        break;
      }
  return first < 0 ? 0 : last - first + 1;
}

// The margins of 40 let slightly blended shades pass, so (30, 30, 220) is still blue while (0, 0,
// 200) is not.
bool IsBlue(QRgb p) { return qRed(p) < 40 && qGreen(p) < 40 && qBlue(p) > 215; }
bool IsYellow(QRgb p) { return qRed(p) > 215 && qGreen(p) > 215 && qBlue(p) < 40; }
bool IsRed(QRgb p) { return qRed(p) > 215 && qGreen(p) < 40 && qBlue(p) < 40; }
bool IsWhite(QRgb p) { return qRed(p) > 240 && qGreen(p) > 240 && qBlue(p) > 240; }
bool IsAqua(QRgb p) { return qRed(p) < 40 && qGreen(p) > 215 && qBlue(p) > 215; }
// Wider than IsWhite: (210, 210, 210) is light but not white. Pure yellow and aqua fail both, each
// having one channel at 0.
bool IsLight(QRgb p) { return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200; }

}  // namespace scale::testing
