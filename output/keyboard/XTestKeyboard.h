#pragma once
#include <memory>
#include <string>

#include "output/KeyboardBackEnd.h"

struct _XDisplay;

namespace scale {

// Key events faked on an X display through its XTEST extension. NumLock is
// switched on through XKB for the keys of a weighing when the user has it off,
// and switched off again after the last key.
class XTestKeyboard final : public KeyboardBackEnd {
 public:
  // Opens its own connection to displayName (nullptr: $DISPLAY). nullptr,
  // with the reason in whyNot, when there is no display or it lacks XTEST.
  static std::unique_ptr<XTestKeyboard> Open(const char* displayName, std::string& whyNot);
  ~XTestKeyboard() override;
  XTestKeyboard(const XTestKeyboard&) = delete;
  XTestKeyboard& operator=(const XTestKeyboard&) = delete;

  // The display's name, e.g. ":0".
  const std::string& DisplayName() const { return displayName_; }

  void BeginTyping() override;
  void EndTyping() override;
  void SendKeyEvent(uint8_t virtualKey, bool press) override;

 private:
  XTestKeyboard(_XDisplay* display, std::string displayName);
  void TakeKeymapChanges();
  // False when the connection is gone and cannot be made again now.
  bool Connected();
  static void OnConnectionLost(_XDisplay* display, void* keyboard);

  _XDisplay* display_;
  bool lost_ = false;  // the X server went away (restarted, logged out)
  std::string displayName_;
  unsigned numLockSwitchedOn_ = 0;  // the NumLock mask this run locked, or 0
};

}  // namespace scale
