#include "output/keyboard/ChooseKeyboardBackEnd.h"

#include <cstdio>
#include <mutex>

#include "output/KeyboardEmulation.h"
#include "output/keyboard/UinputKeyboard.h"
#include "output/keyboard/XTestKeyboard.h"

namespace scale {

KeyboardChoice ChooseKeyboardBackEnd(const char* displayName, const std::string& uinputPath) {
  KeyboardChoice choice;
  std::string noX;
  if (auto xtest = XTestKeyboard::Open(displayName, noX)) {
    choice.report = "keyboard emulation: XTest on X display " + xtest->DisplayName();
    choice.backEnd = std::move(xtest);
    return choice;
  }
  std::string noUinput;
  if ((choice.backEnd = OpenUinputKeyboard(uinputPath, noUinput))) {
    choice.report = "keyboard emulation: uinput keyboard on " + uinputPath + " (" + noX +
                    "; NumLock is switched on for the typing when the desktop reports it off)";
    return choice;
  }
  choice.report = "keyboard emulation off: " + noX + "; " + noUinput;
  return choice;
}

void StartKeyboardEmulation() {
  static std::once_flag started;
  std::call_once(started, [] {
    // Kept for the whole run: the uinput device is made once.
    static KeyboardChoice choice = ChooseKeyboardBackEnd(nullptr, "/dev/uinput");
    SetKeyboardBackEnd(choice.backEnd.get());
    std::fprintf(stderr, "scale-display: %s\n", choice.report.c_str());
  });
}

}  // namespace scale
