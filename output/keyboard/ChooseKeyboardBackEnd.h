#pragma once
#include <memory>
#include <string>

#include "output/KeyboardBackEnd.h"

namespace scale {

// Where the keys of this session can go.
struct KeyboardSession {
  // A Wayland session (WAYLAND_DISPLAY or XDG_SESSION_TYPE=wayland): its
  // native programs get no XTest keys, so XTest is the last way there.
  bool wayland = false;
  const char* xDisplay = nullptr;  // nullptr: $DISPLAY
  std::string uinputPath = "/dev/uinput";
  std::string portalBus;     // the remote desktop portal's bus; "": the session bus
  std::string portalToken;   // the consent the portal kept last time
  bool usePortal = true;
};

// This process's session, from its environment.
KeyboardSession SessionOfThisProcess();

enum class KeyboardWay { Off, XTest, Uinput, Portal };

struct KeyboardChoice {
  std::unique_ptr<KeyboardBackEnd> backEnd;  // nullptr: no keyboard emulation
  KeyboardWay way = KeyboardWay::Off;
  // XTest on a Wayland session: only the X11 programs of the desktop
  // receive the keys.
  bool x11ProgramsOnly = false;
  std::string report;  // one line for the user: which way, or why none
};

// On a Wayland session: a uinput keyboard, else the remote desktop portal,
// else XTest (X11 programs only). Elsewhere: XTest on the X display, else a
// uinput keyboard (a console, a service without a display). Else none.
KeyboardChoice ChooseKeyboardBackEnd(const KeyboardSession& session);

// Chooses the back end for this process's session, installs it and says on
// stderr which way the keys go; the first call only, later ones give the
// same choice. Called once keyboard emulation is on, so that a display
// that types nothing neither makes a device nor speaks of one.
const KeyboardChoice& StartKeyboardEmulation();

}  // namespace scale
