/*
 * Opens the descriptor on which a simulated serial scale talks, either a new pseudo-terminal or an
 * existing device. Both ways ask for raw mode, so that bytes pass unchanged. A failure fills in
 * the error and closes whatever was opened; after success the caller owns the descriptor.
 */
#include "tools/scale-sim/SerialEndpoint.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/serial/SerialProtocols.h"
#include "links/SerialLink.h"

namespace scale::sim {

namespace {

// Reads errno, so it has to run before close or another call can overwrite it.
std::string Failure(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

speed_t Speed(int32_t baud) {
  switch (baud) {
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    default: return B9600;
  }
}

}  // namespace

std::optional<SerialEndpoint> OpenPseudoTerminal(std::string& error) {
  const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // The slave side can be opened only after grantpt and unlockpt.
  if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
    error = Failure("cannot open", "a pseudo-terminal");
    if (fd >= 0) close(fd);
    return std::nullopt;
  }
  // Raw both ways: no echo of the polls, no line editing, no CR/LF mapping.
  termios settings{};
  if (tcgetattr(fd, &settings) == 0) {
    cfmakeraw(&settings);
    tcsetattr(fd, TCSANOW, &settings);
  }
  return SerialEndpoint{fd, ptsname(fd)};
}

std::optional<SerialEndpoint> OpenSerialDevice(const std::string& path, int protocol,
                                               std::string& error) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = Failure("cannot open", path);
    return std::nullopt;
  }
  const SerialProtocol& line = SerialProtocolFor(protocol);
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) {
    error = Failure("not a serial port:", path);
    close(fd);
    return std::nullopt;
  }
  cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  // cfmakeraw sets 8 data bits but leaves stop bits and flow control as they were. Clearing them
  // gives one stop bit and no handshake; parity is then added as the protocol needs.
  settings.c_cflag &= ~(CSTOPB | CRTSCTS | PARENB | PARODD | CMSPAR);
  if (line.Parity == ParityEven) settings.c_cflag |= PARENB;
  if (line.Parity == ParitySpace) settings.c_cflag |= PARENB | CMSPAR;  // parity bit always 0
  cfsetispeed(&settings, Speed(line.Baud));
  cfsetospeed(&settings, Speed(line.Baud));
  if (tcsetattr(fd, TCSANOW, &settings) != 0) {
    error = Failure("cannot set the line of", path);
    close(fd);
    return std::nullopt;
  }
  // Drops bytes queued before the new settings applied.
  tcflush(fd, TCIOFLUSH);
  return SerialEndpoint{fd, path};
}

}  // namespace scale::sim
