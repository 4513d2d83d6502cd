#pragma once
#include <termios.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "links/SerialLink.h"

namespace scale {

// Raw 8-bit line without flow control: 8 data bits, one stop bit, the
// parity of the code (even, space, or none for any other code), reads that
// wake on every byte. false when the baud rate is not one a port can take.
bool SetRawLine(termios& line, int32_t baud, uint8_t parity);

// Whether the line a device took (read back after tcsetattr) keeps what the
// scales need of the one asked for: both speeds, the character size and the
// parity bits. Some USB serial drivers drop CMSPAR and still answer success;
// the polls would then go out with even parity and never be answered. A
// pseudo-terminal has no parity bit and drops PARENB: that alone is kept.
bool LineKept(const termios& wanted, const termios& taken, bool pseudoTerminal);

// A serial device under termios, opened exclusively (flock, and TIOCEXCL
// on a port that is not a pseudo-terminal) and polled together with a
// wake-up descriptor, so that Interrupt ends a wait at once. Not itself thread-safe: the link never lets Close or Open
// overlap a Read, Write or SetDtr.
class TermiosPort final : public SerialDevice {
 public:
  TermiosPort() = default;
  ~TermiosPort() override;
  TermiosPort(const TermiosPort&) = delete;
  TermiosPort& operator=(const TermiosPort&) = delete;

  bool Open(uint8_t port, int32_t baud, uint8_t parity, LinkFailure& failure) override;
  void Close() override;
  bool Write(uint8_t byte) override;
  bool Read(uint8_t& byte) override;
  bool SetDtr(bool lower) override;
  void Interrupt() override;
  bool HungUp() const override;

 private:
  enum class Wait { Ready, TimedOut, Woken, Dead };
  Wait WaitFor(short events) const;
  // One wait of either kind; none when a signal ended it early.
  std::optional<Wait> WaitReadable(int timeoutMs) const;
  std::optional<Wait> WaitWritable(int timeoutMs) const;
  void NoteFailure(long result);

  int fd_ = -1;
  int wake_ = -1;
  int ready_ = -1;  // epoll: the device, the wake-up, the exchange's hurry
  bool hungUp_ = false;
  // Bytes read from the device and not yet handed out, receivedBytes_[taken_, received_).
  std::array<uint8_t, 64> receivedBytes_{};
  size_t received_ = 0;
  size_t taken_ = 0;
};

}  // namespace scale
