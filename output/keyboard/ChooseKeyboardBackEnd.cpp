/*
 * Picks how weights are typed into other programs, by trying the ways one after another in an
 * order that depends on the session. Each Take function either fills the choice and returns true,
 * or leaves its reason in `whyNot`, and the reasons end up in the report. StartKeyboardEmulation
 * does this once per process and installs the result.
 */
#include "output/keyboard/ChooseKeyboardBackEnd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/SettingKeys.h"
#include "base/Settings.h"
#include "output/KeyboardEmulation.h"
#include "output/keyboard/PortalKeyboard.h"
#include "output/keyboard/UinputKeyboard.h"
#include "output/keyboard/XTestKeyboard.h"

namespace scale {
namespace {

// A variable set to an empty text counts as not set.
bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

bool TakeXTest(const KeyboardSession& session, KeyboardChoice& choice, std::string& whyNot) {
  auto xtest = XTestKeyboard::Open(session.xDisplay, whyNot);
  if (!xtest) return false;
  choice.way = KeyboardWay::XTest;
  // The display's name is read before the move below empties `xtest`.
  choice.report = "keyboard emulation: XTest on X display " + xtest->DisplayName();
  choice.backEnd = std::move(xtest);
  return true;
}

bool TakeUinput(const KeyboardSession& session, KeyboardChoice& choice, std::string& whyNot) {
  // A failure leaves `backEnd` null and `way` Off, so the next way starts from a clean choice.
  if (!(choice.backEnd = OpenUinputKeyboard(session.uinputPath, whyNot))) return false;
  choice.way = KeyboardWay::Uinput;
  choice.report = "keyboard emulation: uinput keyboard on " + session.uinputPath +
                  " (NumLock is switched on for the typing when the desktop reports it off)";
  return true;
}

bool TakePortal(const KeyboardSession& session, KeyboardChoice& choice, std::string& whyNot) {
  if (!session.usePortal) {
    whyNot = "no remote desktop portal asked";
    return false;
  }
  // Called later, on the portal keyboard's own thread, so it captures nothing of this call.
  const auto keep = [](const std::string& token) {
    WriteTextSetting(setting::PortalToken.Section, setting::PortalToken.Key, token);
  };
  if (!(choice.backEnd = PortalKeyboard::Open(session.portalBus, session.portalToken, keep, whyNot)))
    return false;
  // Taken before the user has answered: if the desktop then refuses, no other way is tried.
  choice.way = KeyboardWay::Portal;
  choice.report = "keyboard emulation: the desktop's remote desktop portal";
  return true;
}

}  // namespace

KeyboardSession SessionOfThisProcess() {
  KeyboardSession session;
  const char* type = std::getenv("XDG_SESSION_TYPE");
  session.wayland = Set("WAYLAND_DISPLAY") || (type && std::strcmp(type, "wayland") == 0);
  session.portalToken = ReadTextSetting(setting::PortalToken);
  return session;
}

KeyboardChoice ChooseKeyboardBackEnd(const KeyboardSession& session) {
  KeyboardChoice choice;
  std::string noX, noUinput, noPortal;
  if (!session.wayland) {
    // The second way is opened only when the first fails; the portal is not tried here.
    if (TakeXTest(session, choice, noX) || TakeUinput(session, choice, noUinput)) return choice;
    choice.report = "keyboard emulation off: " + noX + "; " + noUinput;
    return choice;
  }
  if (TakeUinput(session, choice, noUinput)) return choice;
  if (TakePortal(session, choice, noPortal)) {
    choice.report += " (" + noUinput + ")";
    return choice;
  }
  if (TakeXTest(session, choice, noX)) {
    choice.x11ProgramsOnly = true;
    choice.report += "; only X11 programs receive the weights (" + noUinput + "; " + noPortal + ")";
    return choice;
  }
  choice.report = "keyboard emulation off: " + noUinput + "; " + noPortal + "; " + noX;
  return choice;
}

const KeyboardChoice& StartKeyboardEmulation() {
  static std::once_flag started;
  // Kept for the whole run: the uinput device or the portal session is made once.
  static KeyboardChoice choice;
  std::call_once(started, [] {
    choice = ChooseKeyboardBackEnd(SessionOfThisProcess());
    // Only a plain pointer is handed over; the static `choice` stays the owner.
    SetKeyboardBackEnd(choice.backEnd.get());
    std::fprintf(stderr, "scale-display: %s\n", choice.report.c_str());
  });
  // Callers that arrive during the first call wait in call_once, so they see the finished choice.
  return choice;
}

}  // namespace scale
