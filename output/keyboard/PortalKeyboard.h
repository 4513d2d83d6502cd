#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "output/KeyboardBackEnd.h"

struct DBusConnection;

namespace scale {

// Keys handed to the desktop's remote desktop portal
// (org.freedesktop.portal.RemoteDesktop on the session bus) as keysyms: the
// compositor types them into whatever has the focus, native Wayland and
// X11 programs alike, without access to /dev/uinput. The desktop asks the
// user once; where the portal keeps that consent (its version 2), the
// restore token it hands back is kept with keepToken and offered at the
// next start, so that it is not asked again. The keysyms carry their own
// level, so NumLock plays no part.
class PortalKeyboard final : public KeyboardBackEnd {
 public:
  enum class State { Asking, Granted, Refused };
  using KeepToken = std::function<void(const std::string&)>;

  // Connects to busAddress ("" for the session bus) and checks that the
  // portal offers a keyboard; nullptr, with the reason in whyNot, when not.
  // The session is then asked for in the background.
  static std::unique_ptr<PortalKeyboard> Open(const std::string& busAddress,
                                              const std::string& restoreToken,
                                              KeepToken keepToken, std::string& whyNot);
  ~PortalKeyboard() override;
  PortalKeyboard(const PortalKeyboard&) = delete;
  PortalKeyboard& operator=(const PortalKeyboard&) = delete;

  // Keys go only once the desktop has granted the session; before that, or
  // after a refusal, a weighing is not typed and stderr says so once.
  void BeginTyping() override;
  void SendKeyEvent(uint8_t virtualKey, bool press) override;

  State CurrentState() const { return state_.load(); }

 private:
  PortalKeyboard(DBusConnection* connection, uint32_t version, std::string restoreToken,
                 KeepToken keepToken);
  void AskForSession();
  void TellOnce(const std::string& what);

  DBusConnection* connection_;
  uint32_t version_;
  std::string restoreToken_;
  KeepToken keepToken_;
  std::mutex sending_;      // the connection, between the asking and the typing
  std::string session_;     // the session's object path, once granted
  std::atomic<State> state_{State::Asking};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> typing_{false};  // this weighing's keys go
  std::atomic<bool> told_{false};
  std::thread asking_;
};

}  // namespace scale
