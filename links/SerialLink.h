#pragma once
#include <cstdint>
#include <string>

#include "links/LinkFailure.h"

namespace scale {

// The port number that stands for the network link (in PortNo and in the
// setting COM_Port); it has no serial device.
inline constexpr uint8_t EthernetPortNo = 5;

// Parity codes of ComOpen.
inline constexpr uint8_t ParityNone = 0;
inline constexpr uint8_t ParityEven = 1;
inline constexpr uint8_t ParitySpace = 2;

// The one serial port of the process. ComOpen/ComClose may be called from the
// user-interface thread while the exchange thread is inside ComRead/ComWrite:
// that call then returns without a byte, and no call ever uses a closed or
// reused descriptor. A failed ComOpen tells why through failure; a
// successful one leaves it empty.
bool ComOpen(uint8_t port, int32_t baud, uint8_t parity, int32_t dataBits, int32_t stopBits,
             LinkFailure* failure = nullptr);
bool ComClose();
bool ComWrite(uint8_t byte);
// Waits for a byte; a read that finds none on a port returns false after
// about 200 ms in all, and after a pause of 100 ms when no port is held.
bool ComRead(uint8_t& byte);
// true lowers DTR, false raises it.
bool ComDtr(bool lower);
// Whether a port is held: false after ComClose, a failed ComOpen, or once a
// device that vanished (an adapter pulled out) has been let go.
bool ComIsOpen();

// The device of a port number: COM1-4 /dev/ttyS0-3, COM6-37 /dev/ttyUSB0-31,
// COM38-69 /dev/ttyACM0-31, COM70-128 /dev/ttyS4-62; 5 is the network link
// and has none (empty text). An entry COM<n> in the override folder wins.
std::string ComDeviceName(uint8_t port);
// Folder searched for COM<n> entries (the settings file's folder).
void SetComOverrideFolder(const std::string& folder);

// What the link drives. The termios port is the default; tests put in their own.
class SerialDevice {
 public:
  virtual ~SerialDevice() = default;
  // On failure fills failure with the device, the step and its errno.
  virtual bool Open(uint8_t port, int32_t baud, uint8_t parity, LinkFailure& failure) = 0;
  virtual void Close() = 0;
  virtual bool Write(uint8_t byte) = 0;
  virtual bool Read(uint8_t& byte) = 0;  // waits at most 200 ms
  virtual bool SetDtr(bool lower) = 0;
  // Makes a Read or Write in progress on another thread give up at once.
  // The link calls it before Close, and only while the device is open.
  virtual void Interrupt() {}
  // True once the device has gone (a USB adapter pulled out): no read or
  // write on it can succeed again, and the link closes it at once.
  virtual bool HungUp() const { return false; }
};
// nullptr restores the termios port.
void UseSerialDevice(SerialDevice* device);

}  // namespace scale
