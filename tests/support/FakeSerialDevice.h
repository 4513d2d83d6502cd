#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "links/SerialLink.h"

namespace scale::testing {

// A serial device without hardware: it records opens and written bytes and
// hands out the bytes a test queues. Installs itself into the serial link.
class FakeSerialDevice : public SerialDevice {
 public:
  struct OpenCall {
    uint8_t Port;
    int32_t Baud;
    uint8_t Parity;
  };

  FakeSerialDevice();
  ~FakeSerialDevice() override;

  void Queue(const std::vector<uint8_t>& bytes);
  std::vector<OpenCall> Opens() const;
  std::vector<uint8_t> Written() const;
  std::vector<std::string> Events() const;  // "open", "close", "dtr-low", ...
  bool IsOpen() const;
  // Opens fail with reason (by default: no such device) until allowed again.
  void RefuseOpens(bool refuse, LinkFailure reason = {});
  // The device vanishes (an adapter pulled out): reads fail and report a
  // hang-up, until it is plugged in again.
  void Unplug(bool unplugged);
  // Only these port numbers open (all do until this is called).
  void AcceptOnly(std::vector<uint8_t> ports);

  bool Open(uint8_t port, int32_t baud, uint8_t parity, LinkFailure& failure) override;
  void Close() override;
  bool Write(uint8_t byte) override;
  bool Read(uint8_t& byte) override;
  bool SetDtr(bool lower) override;
  bool HungUp() const override;

 private:
  mutable std::mutex mutex_;
  std::vector<OpenCall> opens_;
  std::vector<uint8_t> written_;
  std::vector<std::string> events_;
  std::deque<uint8_t> incoming_;
  bool open_ = false;
  bool refuseOpens_ = false;
  LinkFailure refusal_;
  std::vector<uint8_t> acceptedPorts_;
  bool acceptOnlySome_ = false;
  bool unplugged_ = false;
};

}  // namespace scale::testing
