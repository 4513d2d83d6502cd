#include "output/keyboard/XTestKeyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <span>
#include <utility>

namespace scale {
namespace {

// The keysyms a virtual key may have in the keymap, most fitting first: the
// keypad's decimal key gives KP_Separator under some layouts.
std::span<const KeySym> KeySymsOf(uint8_t virtualKey) {
  static constexpr KeySym digits[10] = {XK_KP_0, XK_KP_1, XK_KP_2, XK_KP_3, XK_KP_4,
                                        XK_KP_5, XK_KP_6, XK_KP_7, XK_KP_8, XK_KP_9};
  static constexpr KeySym decimal[] = {XK_KP_Decimal, XK_KP_Separator, XK_KP_Delete};
  static constexpr KeySym subtract[] = {XK_KP_Subtract};
  static constexpr KeySym f12[] = {XK_F12};
  static constexpr KeySym tab[] = {XK_Tab};
  static constexpr KeySym enter[] = {XK_Return};
  static constexpr KeySym space[] = {XK_space};
  if (virtualKey >= VkNumpad0 && virtualKey <= VkNumpad0 + 9)
    return {&digits[virtualKey - VkNumpad0], 1};
  switch (virtualKey) {
    case VkDecimal: return decimal;
    case VkSubtract: return subtract;
    case VkF12: return f12;
    case VkTab: return tab;
    case VkReturn: return enter;
    case VkSpace: return space;
    default: return {};
  }
}

// Xlib's default handler for a lost connection ends the process; this one
// returns, and the display's exit handler (OnConnectionLost) marks it lost.
int ReturnFromLostConnection(Display*) { return 0; }

// XKB gives the NumLock state; without it the keys are typed all the same.
void UseXkb(Display* display) {
  int opcode, xkbEvent, xkbError, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
  XkbQueryExtension(display, &opcode, &xkbEvent, &xkbError, &xkbMajor, &xkbMinor);
}

}  // namespace

std::unique_ptr<XTestKeyboard> XTestKeyboard::Open(const char* displayName, std::string& whyNot) {
  const std::string name = XDisplayName(displayName);
  if (name.empty()) {
    whyNot = "no X display";
    return nullptr;
  }
  Display* display = XOpenDisplay(displayName);
  if (!display) {
    whyNot = "cannot open X display " + name;
    return nullptr;
  }
  int event, error, major, minor;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
    XCloseDisplay(display);
    whyNot = "X display " + name + " has no XTEST extension";
    return nullptr;
  }
  UseXkb(display);
  return std::unique_ptr<XTestKeyboard>(new XTestKeyboard(display, name));
}

XTestKeyboard::XTestKeyboard(Display* display, std::string displayName)
    : display_(display), displayName_(std::move(displayName)) {
  XSetIOErrorHandler(&ReturnFromLostConnection);
  XSetIOErrorExitHandler(display_, &XTestKeyboard::OnConnectionLost, this);
}

XTestKeyboard::~XTestKeyboard() {
  if (display_) XCloseDisplay(display_);
}

// Xlib's default would end the whole process when the server goes away; the
// display is only marked lost, and typing resumes once it can be reached.
void XTestKeyboard::OnConnectionLost(Display*, void* keyboard) {
  static_cast<XTestKeyboard*>(keyboard)->lost_ = true;
}

bool XTestKeyboard::Connected() {
  if (!lost_ && display_) return true;
  if (display_) {
    // A dead connection: its descriptor and memory are let go; Xlib makes no
    // further requests on a display marked lost.
    XCloseDisplay(display_);
    display_ = nullptr;
  }
  display_ = XOpenDisplay(displayName_.c_str());
  if (!display_) return false;
  lost_ = false;
  XSetIOErrorExitHandler(display_, &XTestKeyboard::OnConnectionLost, this);
  UseXkb(display_);
  return true;
}

// This connection selects no events, but keymap changes reach every client;
// taking them keeps the keysym lookup current and the queue empty.
void XTestKeyboard::TakeKeymapChanges() {
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
  }
}

void XTestKeyboard::BeginTyping() {
  numLockSwitchedOn_ = 0;
  if (!Connected()) return;
  TakeKeymapChanges();
  const unsigned numLock = XkbKeysymToModifiers(display_, XK_Num_Lock);
  XkbStateRec state;
  if (numLock == 0 || XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return;
  if (state.locked_mods & numLock) return;
  XkbLockModifiers(display_, XkbUseCoreKbd, numLock, numLock);
  XSync(display_, False);
  numLockSwitchedOn_ = numLock;
}

void XTestKeyboard::EndTyping() {
  if (numLockSwitchedOn_ == 0 || lost_) return;
  XkbLockModifiers(display_, XkbUseCoreKbd, numLockSwitchedOn_, 0);
  XSync(display_, False);
  numLockSwitchedOn_ = 0;
}

void XTestKeyboard::SendKeyEvent(uint8_t virtualKey, bool press) {
  if (lost_ || !display_) return;
  for (const KeySym keySym : KeySymsOf(virtualKey)) {
    const KeyCode keyCode = XKeysymToKeycode(display_, keySym);
    if (keyCode == 0) continue;
    XTestFakeKeyEvent(display_, keyCode, press ? True : False, CurrentTime);
    // Synchronous, so that the server has handled the key before the pause
    // that follows it, and before NumLock is given back.
    XSync(display_, False);
    return;
  }
}

}  // namespace scale
