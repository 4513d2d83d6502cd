#include "links/TermiosPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace scale {
namespace {

constexpr auto ByteTimeout = std::chrono::milliseconds(100);

bool SpeedFor(int32_t baud, speed_t& speed) {
  switch (baud) {
    case 1200: speed = B1200; return true;
    case 2400: speed = B2400; return true;
    case 4800: speed = B4800; return true;
    case 9600: speed = B9600; return true;
    case 19200: speed = B19200; return true;
    case 38400: speed = B38400; return true;
    case 57600: speed = B57600; return true;
    case 115200: speed = B115200; return true;
    default: return false;
  }
}

bool SetModemLine(int fd, int line, bool on) {
  return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0;
}

// Another holder that marked the tty exclusive (and takes no flock) still
// keeps it: root would otherwise pass TIOCEXCL unnoticed.
bool MarkedExclusive(int fd) {
  int exclusive = 0;
  return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

// A pseudo-terminal has no parity bit: its driver drops PARENB, and the C
// library then answers EINVAL although everything else was set. Such a line
// is taken as it is; any other difference is a refusal.
bool ApplyLine(int fd, const termios& wanted) {
  if (tcsetattr(fd, TCSANOW, &wanted) == 0) return true;
  termios taken{};
  if (errno != EINVAL || tcgetattr(fd, &taken) != 0) return false;
  constexpr tcflag_t Dropped = PARENB | CIBAUD;
  return (taken.c_cflag & ~Dropped) == (wanted.c_cflag & ~Dropped) &&
         taken.c_iflag == wanted.c_iflag && taken.c_oflag == wanted.c_oflag &&
         taken.c_lflag == wanted.c_lflag && taken.c_cc[VMIN] == wanted.c_cc[VMIN] &&
         taken.c_cc[VTIME] == wanted.c_cc[VTIME] && cfgetospeed(&taken) == cfgetospeed(&wanted);
}

}  // namespace

bool SetRawLine(termios& line, int32_t baud, uint8_t parity) {
  speed_t speed = B0;
  if (!SpeedFor(baud, speed)) return false;
  cfmakeraw(&line);
  // Parity errors are not checked: bytes pass as received and the decoders
  // judge the frames.
  line.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
  line.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
  line.c_cflag |= CS8 | CLOCAL | CREAD;
  if (parity == ParityEven) line.c_cflag |= PARENB;
  if (parity == ParitySpace) line.c_cflag |= PARENB | CMSPAR;
  // VMIN 1 makes an empty non-blocking read fail with EAGAIN, so that a read
  // of 0 bytes can only mean the device hung up.
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  return cfsetispeed(&line, speed) == 0 && cfsetospeed(&line, speed) == 0;
}

TermiosPort::~TermiosPort() { Close(); }

bool TermiosPort::Open(uint8_t port, int32_t baud, uint8_t parity) {
  Close();
  const std::string device = ComDeviceName(port);
  if (device.empty()) return false;
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // The lock comes before TIOCEXCL, so that a port held by someone else is
  // never left marked by us.
  if (!isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0 || MarkedExclusive(fd) ||
      ioctl(fd, TIOCEXCL) != 0) {
    close(fd);
    return false;
  }
  termios line{};
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0 || tcgetattr(fd, &line) != 0 || !SetRawLine(line, baud, parity) ||
      !ApplyLine(fd, line)) {
    if (wake >= 0) close(wake);
    ioctl(fd, TIOCNXCL);
    close(fd);
    return false;
  }
  // Pseudo-terminals refuse the modem lines; the port opens all the same.
  SetModemLine(fd, TIOCM_RTS, true);
  SetModemLine(fd, TIOCM_DTR, false);
  tcflush(fd, TCIOFLUSH);
  fd_ = fd;
  wake_ = wake;
  hungUp_ = false;
  return true;
}

void TermiosPort::Close() {
  if (fd_ < 0) return;
  tcflush(fd_, TCIOFLUSH);
  SetModemLine(fd_, TIOCM_DTR, false);
  // The exclusive mark outlives the descriptor on a tty that stays alive
  // (a pseudo-terminal whose other side is open): clear it ourselves.
  ioctl(fd_, TIOCNXCL);
  close(fd_);
  close(wake_);
  fd_ = -1;
  wake_ = -1;
}

TermiosPort::Wait TermiosPort::WaitFor(short events) const {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + ByteTimeout;
  pollfd fds[2] = {{fd_, events, 0}, {wake_, POLLIN, 0}};
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const int ready = poll(fds, 2, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return Wait::TimedOut;
    if (fds[1].revents != 0) return Wait::Woken;
    if ((fds[0].revents & events) != 0) return Wait::Ready;
    return Wait::Dead;  // POLLHUP, POLLERR or POLLNVAL without data
  }
}

void TermiosPort::NoteFailure(long result) {
  // Nothing read (0) or an error other than "no byte yet": the device is
  // gone; a hung-up tty answers like this for ever.
  if (result == 0 || (errno != EAGAIN && errno != EINTR)) hungUp_ = true;
}

bool TermiosPort::Read(uint8_t& byte) {
  if (fd_ < 0 || hungUp_) return false;
  const Wait wait = WaitFor(POLLIN);
  if (wait == Wait::Dead) hungUp_ = true;
  if (wait != Wait::Ready) return false;
  const ssize_t result = read(fd_, &byte, 1);
  if (result == 1) return true;
  NoteFailure(result);
  return false;
}

bool TermiosPort::Write(uint8_t byte) {
  if (fd_ < 0 || hungUp_) return false;
  const Wait wait = WaitFor(POLLOUT);
  if (wait == Wait::Dead) hungUp_ = true;
  if (wait != Wait::Ready) return false;
  const ssize_t result = write(fd_, &byte, 1);
  if (result == 1) return true;
  NoteFailure(result);
  return false;
}

bool TermiosPort::SetDtr(bool lower) {
  if (fd_ < 0) return false;
  return SetModemLine(fd_, TIOCM_DTR, !lower);
}

void TermiosPort::Interrupt() {
  if (wake_ < 0) return;
  const uint64_t one = 1;
  // A full counter still wakes the poller, so a failed write changes nothing.
  [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
}

bool TermiosPort::HungUp() const { return hungUp_; }

}  // namespace scale
