#pragma once
#include <memory>
#include <string>

#include "output/KeyboardBackEnd.h"

namespace scale {

struct KeyboardChoice {
  std::unique_ptr<KeyboardBackEnd> backEnd;  // nullptr: no keyboard emulation
  std::string report;                        // one line for the user: which, or why none
};

// XTest on displayName (nullptr: $DISPLAY) when it opens and has XTEST; else a
// uinput keyboard on uinputPath when it can be made; else none.
KeyboardChoice ChooseKeyboardBackEnd(const char* displayName, const std::string& uinputPath);

}  // namespace scale
