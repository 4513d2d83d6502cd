#pragma once
#include <cstdint>
#include <string>

#include "engine/WeighingOutput.h"
#include "output/KeyboardBackEnd.h"

namespace scale {

// Types a weight text into the program that has the keyboard focus, in a
// keyboard-emulation mode 0..5 (0 types nothing), waiting keyPauseMs after
// each press and each release (Key_Pause; a negative pause counts as 0).
// Exchange thread; returns when the last key is released.
void TypeWeighing(const std::string& weightText, int32_t mode,
                  int32_t keyPauseMs = DefaultKeyPauseMs);

// One keystroke on the installed back end: press, 10 ms, release, 10 ms.
void SendKey(uint8_t virtualKey);

// The back end keystrokes go to; nullptr: typing is skipped. Not owned.
void SetKeyboardBackEnd(KeyboardBackEnd* backEnd);

}  // namespace scale
