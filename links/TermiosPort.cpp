#include "links/TermiosPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "links/ExchangePause.h"

namespace scale {
namespace {

// The whole idle pass: one wake-up, not a wait and then a sleep.
constexpr auto ByteTimeout = std::chrono::milliseconds(200);

// One epoll set, made once for the port, for every read's wait: the device,
// the port's wake-up and the exchange's hurry. A stream wakes the thread
// for every byte or two; a poll would register all three again each time.
bool WatchReading(int ready, int device, int wake) {
  for (const int fd : {device, wake, HurryDescriptor()}) {
    if (fd < 0) continue;
    epoll_event watched{};
    watched.events = EPOLLIN;
    watched.data.fd = fd;
    if (epoll_ctl(ready, EPOLL_CTL_ADD, fd, &watched) != 0) return false;
  }
  return true;
}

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

bool MarkedExclusive(int fd) {
  int exclusive = 0;
  return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

// Whether a descriptor other than `fd` (in any process we may look into,
// this one included) has the same tty open.
bool OpenElsewhere(int fd) {
  struct stat own {};
  if (fstat(fd, &own) != 0) return true;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  std::error_code error;
  for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = process.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;
    for (const auto& entry : std::filesystem::directory_iterator(process.path() / "fd", unreadable)) {
      struct stat other {};
      if (stat(entry.path().c_str(), &other) != 0 || !S_ISCHR(other.st_mode) ||
          other.st_rdev != own.st_rdev)
        continue;
      // Our own descriptor, seen through this process's number.
      if (name == std::to_string(getpid()) && entry.path().filename() == std::to_string(fd))
        continue;
      return true;
    }
  }
  return false;
}

// The tty is marked exclusive (TIOCEXCL) and we got it open all the same,
// which only root does. Someone else holds it when a descriptor of theirs
// is open on it; else the mark is what a holder left that was killed
// before it could clear it (a pseudo-terminal keeps it while its other
// side is open), and the port is ours to take.
bool HeldByAnotherMark(int fd) { return MarkedExclusive(fd) && OpenElsewhere(fd); }

// UNIX98 pseudo-terminal slaves (/dev/pts/N) have majors 136-143, the old
// BSD ones (/dev/ttyp0 ...) major 3.
bool IsPseudoTerminal(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return false;
  const unsigned int number = major(info.st_rdev);
  return number == 3 || (number >= 136 && number <= 143);
}

// 0 asks for the output speed.
speed_t InputSpeed(const termios& line) {
  const speed_t speed = cfgetispeed(&line);
  return speed == B0 ? cfgetospeed(&line) : speed;
}

// Everything of a raw line but PARENB (and the input speed bits it may move).
bool SameBesidesParityEnable(const termios& wanted, const termios& taken) {
  constexpr tcflag_t Dropped = PARENB | CIBAUD;
  return (taken.c_cflag & ~Dropped) == (wanted.c_cflag & ~Dropped) &&
         taken.c_iflag == wanted.c_iflag && taken.c_oflag == wanted.c_oflag &&
         taken.c_lflag == wanted.c_lflag && taken.c_cc[VMIN] == wanted.c_cc[VMIN] &&
         taken.c_cc[VTIME] == wanted.c_cc[VTIME] && cfgetospeed(&taken) == cfgetospeed(&wanted);
}

// Where opening a port stopped: the call and its errno.
struct Stop {
  const char* Step = nullptr;
  int Error = 0;
};

// Sets the line and reads it back: a driver may answer success and still
// not keep what was asked.
Stop ApplyLine(int fd, const termios& wanted) {
  const bool set = tcsetattr(fd, TCSANOW, &wanted) == 0;
  const int setError = errno;
  // Some C libraries answer EINVAL when the line read back differs, after
  // the kernel took it (a pseudo-terminal's dropped PARENB): the reading
  // back decides then.
  if (!set && setError != EINVAL) return {"tcsetattr", setError};
  termios taken{};
  if (tcgetattr(fd, &taken) != 0) return {"tcgetattr", errno};
  if (!LineKept(wanted, taken, IsPseudoTerminal(fd))) return {"line check", 0};
  if (!set && !SameBesidesParityEnable(wanted, taken)) return {"tcsetattr", setError};
  return {};
}

}  // namespace

bool SetRawLine(termios& line, int32_t baud, uint8_t parity) {
  speed_t speed = B0;
  if (!SpeedFor(baud, speed)) return false;
  cfmakeraw(&line);
  // Bytes with a parity or framing error, and breaks, are dropped by the
  // driver: they come from a scale at another speed or parity than the
  // protocol tried, and the decoders would take some of them for frames.
  line.c_iflag &= ~(IXON | IXOFF | IXANY);
  line.c_iflag |= INPCK | IGNPAR | IGNBRK;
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

bool LineKept(const termios& wanted, const termios& taken, bool pseudoTerminal) {
  const tcflag_t parity = pseudoTerminal ? (PARODD | CMSPAR) : (PARENB | PARODD | CMSPAR);
  const tcflag_t checked = CSIZE | parity;
  return (taken.c_cflag & checked) == (wanted.c_cflag & checked) &&
         cfgetospeed(&taken) == cfgetospeed(&wanted) && InputSpeed(taken) == InputSpeed(wanted);
}

TermiosPort::~TermiosPort() { Close(); }

bool TermiosPort::Open(uint8_t port, int32_t baud, uint8_t parity, LinkFailure& failure) {
  Close();
  const std::string device = ComDeviceName(port);
  if (device.empty()) {
    failure = {"COM" + std::to_string(port), "device name", 0};
    return false;
  }
  const auto refuse = [&](const Stop& stop) {
    failure = {device, stop.Step, stop.Error};
    return false;
  };
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return refuse({"open", errno});

  // The lock comes before TIOCEXCL, so that a port held by someone else is
  // never left marked by us. A pseudo-terminal is not marked: the kernel
  // keeps its mark while the other side is open, also after a killed
  // display could not clear it, and nobody but root could open it again.
  // The lock, which ends with its holder, keeps another display off.
  Stop held;
  if (!isatty(fd)) {
    held = {"isatty", errno};
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    held = {"flock", errno};
  } else if (HeldByAnotherMark(fd)) {
    held = {"TIOCEXCL", EBUSY};  // what open answers anyone but root
  } else if (ioctl(fd, IsPseudoTerminal(fd) ? TIOCNXCL : TIOCEXCL) != 0) {
    held = {"TIOCEXCL", errno};
  }
  if (held.Step != nullptr) {
    close(fd);
    return refuse(held);
  }

  termios line{};
  Stop stop;
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const int ready = epoll_create1(EPOLL_CLOEXEC);
  if (wake < 0) {
    stop = {"eventfd", errno};
  } else if (ready < 0) {
    stop = {"epoll_create1", errno};
  } else if (!WatchReading(ready, fd, wake)) {
    stop = {"epoll_ctl", errno};
  } else if (tcgetattr(fd, &line) != 0) {
    stop = {"tcgetattr", errno};
  } else if (!SetRawLine(line, baud, parity)) {
    stop = {"speed", 0};
  } else {
    stop = ApplyLine(fd, line);
  }
  if (stop.Step != nullptr) {
    if (wake >= 0) close(wake);
    if (ready >= 0) close(ready);
    ioctl(fd, TIOCNXCL);
    close(fd);
    return refuse(stop);
  }
  // Pseudo-terminals refuse the modem lines; the port opens all the same.
  SetModemLine(fd, TIOCM_RTS, true);
  SetModemLine(fd, TIOCM_DTR, false);
  tcflush(fd, TCIOFLUSH);
  fd_ = fd;
  wake_ = wake;
  ready_ = ready;
  hungUp_ = false;
  received_ = taken_ = 0;
  return true;
}

void TermiosPort::Close() {
  if (fd_ < 0) return;
  tcflush(fd_, TCIOFLUSH);
  SetModemLine(fd_, TIOCM_DTR, false);
  // Our mark goes with us, whoever else keeps the tty open.
  ioctl(fd_, TIOCNXCL);
  close(fd_);
  close(wake_);
  close(ready_);
  fd_ = -1;
  wake_ = -1;
  ready_ = -1;
  received_ = taken_ = 0;
}

TermiosPort::Wait TermiosPort::WaitFor(short events) const {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + ByteTimeout;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const int timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    const std::optional<Wait> wait = events == POLLIN ? WaitReadable(timeout) : WaitWritable(timeout);
    if (wait) return *wait;
  }
}

std::optional<TermiosPort::Wait> TermiosPort::WaitReadable(int timeoutMs) const {
  epoll_event ready[3];
  const int count = epoll_wait(ready_, ready, 3, timeoutMs);
  if (count < 0 && errno == EINTR) return std::nullopt;
  if (count <= 0) return Wait::TimedOut;
  uint32_t device = 0;
  bool woken = false;
  bool hurried = false;
  for (int i = 0; i < count; ++i) {
    if (ready[i].data.fd == wake_)
      woken = true;
    else if (ready[i].data.fd == fd_)
      device = ready[i].events;
    else
      hurried = true;
  }
  if (woken) return Wait::Woken;
  // Somebody waits for the exchange thread to end: the wait ends as if no
  // byte came, and the thread reaches its end at once.
  if (hurried) return Wait::TimedOut;
  if ((device & EPOLLIN) != 0) return Wait::Ready;
  return Wait::Dead;  // EPOLLHUP or EPOLLERR without data
}

std::optional<TermiosPort::Wait> TermiosPort::WaitWritable(int timeoutMs) const {
  pollfd fds[2] = {{fd_, POLLOUT, 0}, {wake_, POLLIN, 0}};
  const int ready = poll(fds, 2, timeoutMs);
  if (ready < 0 && errno == EINTR) return std::nullopt;
  if (ready <= 0) return Wait::TimedOut;
  if (fds[1].revents != 0) return Wait::Woken;
  if ((fds[0].revents & POLLOUT) != 0) return Wait::Ready;
  return Wait::Dead;  // POLLHUP, POLLERR or POLLNVAL
}

void TermiosPort::NoteFailure(long result) {
  // Nothing read (0) or an error other than "no byte yet": the device is
  // gone; a hung-up tty answers like this for ever.
  if (result == 0 || (errno != EAGAIN && errno != EINTR)) hungUp_ = true;
}

bool TermiosPort::Read(uint8_t& byte) {
  if (fd_ < 0) return false;
  if (taken_ < received_) {
    byte = receivedBytes_[taken_++];
    return true;
  }
  if (hungUp_) return false;
  const Wait wait = WaitFor(POLLIN);
  if (wait == Wait::Dead) hungUp_ = true;
  if (wait != Wait::Ready) return false;
  // All that waits, in one call: the bytes of a stream cost one wake-up and
  // one read for each burst, not for each byte.
  const ssize_t result = read(fd_, receivedBytes_.data(), receivedBytes_.size());
  if (result > 0) {
    received_ = static_cast<size_t>(result);
    taken_ = 1;
    byte = receivedBytes_[0];
    return true;
  }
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
