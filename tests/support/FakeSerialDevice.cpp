/*
 * Stands in for a serial port through two sides that share one mutex. Tests queue incoming bytes,
 * set which opens fail and read the records back; the link calls Open, Read, Write and the other
 * overrides. The constructor installs the object, and the destructor closes the link before it
 * removes the device.
 */
#include "support/FakeSerialDevice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

namespace scale::testing {

FakeSerialDevice::FakeSerialDevice() { UseSerialDevice(this); }

FakeSerialDevice::~FakeSerialDevice() {
  // Comes before the removal, while this object is still the installed device.
  ComClose();
  UseSerialDevice(nullptr);
}

void FakeSerialDevice::Queue(const std::vector<uint8_t>& bytes) {
  // Bytes may be queued before the port opens; they wait in order until Read takes them.
  std::lock_guard lock(mutex_);
  incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
}

std::vector<FakeSerialDevice::OpenCall> FakeSerialDevice::Opens() const {
  // The result is a copy made under the lock, so later opens do not change it.
  std::lock_guard lock(mutex_);
  return opens_;
}

std::vector<uint8_t> FakeSerialDevice::Written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

std::vector<std::string> FakeSerialDevice::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool FakeSerialDevice::IsOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void FakeSerialDevice::RefuseOpens(bool refuse, LinkFailure reason) {
  std::lock_guard lock(mutex_);
  refuseOpens_ = refuse;
  refusal_ = std::move(reason);
}

void FakeSerialDevice::AcceptOnly(std::vector<uint8_t> ports) {
  std::lock_guard lock(mutex_);
  acceptedPorts_ = std::move(ports);
  // Kept apart from the list so that an empty list refuses each port instead of allowing all of
  // them.
  acceptOnlySome_ = true;
}

void FakeSerialDevice::Unplug(bool unplugged) {
  std::lock_guard lock(mutex_);
  // Queued bytes and the open flag stay as they are, so reading can go on where it stopped once
  // the device is plugged in again.
  unplugged_ = unplugged;
}

bool FakeSerialDevice::HungUp() const {
  std::lock_guard lock(mutex_);
  return unplugged_;
}

bool FakeSerialDevice::Open(uint8_t port, int32_t baud, uint8_t parity, LinkFailure& failure) {
  std::lock_guard lock(mutex_);
  // Any one of the three conditions is enough. A refused open leaves no entry in opens_ or
  // events_.
  const bool refused =
      refuseOpens_ || unplugged_ ||
      (acceptOnlySome_ &&
       std::find(acceptedPorts_.begin(), acceptedPorts_.end(), port) == acceptedPorts_.end());
  if (refused) {
    // Like a termios port whose adapter is not there.
    failure = refuseOpens_ && !refusal_.Step.empty()
                  ? refusal_
                  : LinkFailure{ComDeviceName(port), "open", ENOENT};
    return false;
  }
  opens_.push_back({port, baud, parity});
  events_.push_back("open");
  open_ = true;
  return true;
}

void FakeSerialDevice::Close() {
  std::lock_guard lock(mutex_);
  // Noted even when the port was not open, so the events show the calls themselves.
  events_.push_back("close");
  open_ = false;
}

bool FakeSerialDevice::Write(uint8_t byte) {
  std::lock_guard lock(mutex_);
  if (!open_) return false;
  written_.push_back(byte);
  return true;
}

bool FakeSerialDevice::Read(uint8_t& byte) {
  {
    // The lock ends with this block, before the sleep, so a test can queue bytes while a read
    // waits.
    std::lock_guard lock(mutex_);
    // An unplugged device fails at once, without the short wait of an idle port.
    if (unplugged_) return false;
    if (open_ && !incoming_.empty()) {
      byte = incoming_.front();
      incoming_.pop_front();
      return true;
    }
  }
  // A real port waits up to 200 ms for a byte; a short wait keeps tests quick.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A byte queued during the sleep is left for the next call.
  return false;
}

bool FakeSerialDevice::SetDtr(bool lower) {
  std::lock_guard lock(mutex_);
  events_.push_back(lower ? "dtr-low" : "dtr-high");
  return true;
}

}  // namespace scale::testing
