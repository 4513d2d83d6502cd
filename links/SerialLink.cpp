#include "links/SerialLink.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "base/Trace.h"
#include "links/ExchangePause.h"
#include "links/TermiosPort.h"

namespace scale {
namespace {

// A pass that finds no byte on a port takes this long in all, however the
// device waits; without a port, a pass pauses the shorter time.
constexpr auto EmptyPassOnPort = std::chrono::milliseconds(200);
constexpr auto EmptyPassWithoutPort = std::chrono::milliseconds(100);

// Never destroyed, nor is the link: an exchange thread may still be inside
// a call at exit.
SerialDevice* TermiosDevice() {
  static TermiosPort* const port = new TermiosPort;
  return port;
}

// The one port of the process and the calls in progress on it. A close
// marks the port closing (no new call gets in), wakes the calls in
// progress and waits until they have left before the device is closed, so
// no call ever works on a closed or reused descriptor.
struct Link {
  // Lock order: openClose, then state or the override folder's lock
  // (ComDeviceName); neither is held while bytes are traced.
  std::mutex openClose;  // one ComOpen or close at a time
  std::mutex state;      // guards the fields below
  std::condition_variable idle;
  SerialDevice* device = TermiosDevice();
  bool held = false;
  bool closing = false;
  int users = 0;
  uint64_t session = 0;  // counts the opens, so a late close of a dead port spares its successor
};

Link& TheLink() {
  static Link* const link = new Link;
  return *link;
}

// A call in progress on the held port; empty when no port is held or it is
// being closed.
class PortUse {
 public:
  PortUse() : link_(TheLink()) {
    std::lock_guard lock(link_.state);
    if (!link_.held || link_.closing) return;
    device_ = link_.device;
    session_ = link_.session;
    ++link_.users;
  }
  ~PortUse() {
    if (device_ == nullptr) return;
    std::lock_guard lock(link_.state);
    if (--link_.users == 0) link_.idle.notify_all();
  }
  PortUse(const PortUse&) = delete;
  PortUse& operator=(const PortUse&) = delete;

  explicit operator bool() const { return device_ != nullptr; }
  SerialDevice& Device() const { return *device_; }
  uint64_t Session() const { return session_; }
  // A close has begun while this call was on the port.
  bool CutShort() const {
    std::lock_guard lock(link_.state);
    return link_.closing;
  }

 private:
  Link& link_;
  SerialDevice* device_ = nullptr;
  uint64_t session_ = 0;
};

// Caller holds openClose.
void CloseHeldPort(Link& link) {
  SerialDevice* device = nullptr;
  {
    std::lock_guard lock(link.state);
    if (!link.held) return;
    link.closing = true;
    device = link.device;
  }
  device->Interrupt();
  {
    std::unique_lock lock(link.state);
    link.idle.wait(lock, [&link] { return link.users == 0; });
  }
  device->Close();
  std::lock_guard lock(link.state);
  link.held = false;
  link.closing = false;
}

// Closes a port found dead, unless it was closed (and maybe reopened) since.
void CloseDeadPort(uint64_t session) {
  Link& link = TheLink();
  std::lock_guard guard(link.openClose);
  {
    std::lock_guard lock(link.state);
    if (!link.held || link.session != session) return;
  }
  CloseHeldPort(link);
}

}  // namespace

// The line is always 8 data bits and one stop bit; callers pass 8 and 1.
bool ComOpen(uint8_t port, int32_t baud, uint8_t parity, int32_t, int32_t,
             LinkFailure* failure) {
  if (failure != nullptr) *failure = {};
  Link& link = TheLink();
  std::lock_guard guard(link.openClose);
  // A port still held is released rather than leaked with its lock.
  CloseHeldPort(link);
  SerialDevice* device = nullptr;
  {
    std::lock_guard lock(link.state);
    device = link.device;
  }
  LinkFailure reason;
  if (!device->Open(port, baud, parity, reason)) {
    // A device that gave no name still leaves the user the port's.
    if (reason.Device.empty()) {
      reason.Device = ComDeviceName(port);
      if (reason.Device.empty()) reason.Device = "COM" + std::to_string(port);
    }
    if (failure != nullptr) *failure = std::move(reason);
    return false;
  }
  std::lock_guard lock(link.state);
  link.held = true;
  ++link.session;
  return true;
}

bool ComClose() {
  Link& link = TheLink();
  std::lock_guard guard(link.openClose);
  CloseHeldPort(link);
  return true;
}

bool ComIsOpen() {
  Link& link = TheLink();
  std::lock_guard guard(link.state);
  return link.held;
}

bool ComWrite(uint8_t byte) {
  uint64_t deadSession = 0;
  bool written = false;
  {
    PortUse use;
    if (!use) return false;
    written = use.Device().Write(byte);
    if (written) TraceBytes(TraceChannel::Serial, TraceDirection::Sent, &byte, 1);
    if (!written && !use.CutShort() && use.Device().HungUp()) deadSession = use.Session();
  }
  if (deadSession != 0) CloseDeadPort(deadSession);
  return written;
}

bool ComRead(uint8_t& byte) {
  const auto start = std::chrono::steady_clock::now();
  uint64_t deadSession = 0;
  auto pause = EmptyPassWithoutPort;
  {
    PortUse use;
    if (use) {
      uint8_t received = 0;
      const bool got = use.Device().Read(received);
      // Cut short by a close: no byte, and no pause, so that a thread being
      // stopped ends at once.
      if (use.CutShort()) return false;
      if (got) {
        TraceBytes(TraceChannel::Serial, TraceDirection::Received, &received, 1);
        byte = received;
        return true;
      }
      if (use.Device().HungUp()) deadSession = use.Session();
      // What the device's own wait left of the pass: nothing for the
      // termios port, so an idle pass wakes the thread once.
      pause = std::chrono::duration_cast<std::chrono::milliseconds>(
          start + EmptyPassOnPort - std::chrono::steady_clock::now());
    }
  }
  // A dead device is let go at once, so that the adapter plugged in again
  // comes back under its name for the next ComOpen.
  if (deadSession != 0) CloseDeadPort(deadSession);
  if (pause.count() > 0) PauseExchange(pause);
  return false;
}

bool ComDtr(bool lower) {
  PortUse use;
  return use && use.Device().SetDtr(lower);
}

void UseSerialDevice(SerialDevice* device) {
  Link& link = TheLink();
  std::lock_guard guard(link.openClose);
  CloseHeldPort(link);
  std::lock_guard lock(link.state);
  link.device = device != nullptr ? device : TermiosDevice();
}

}  // namespace scale
