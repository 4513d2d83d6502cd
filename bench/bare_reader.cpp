// The floors of reading and of starting: a program that only reads a serial
// line, or only prints one line.
//   bare_reader PATH    reads PATH (raw, blocking) until it hangs up
//   bare_reader --line  prints one line and ends
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_reader PATH | --line\n");
    return 2;
  }
  if (!std::strcmp(argv[1], "--line")) {
    static const char line[] = "ready\n";
    return write(STDOUT_FILENO, line, sizeof line - 1) == sizeof line - 1 ? 0 : 1;
  }
  const int fd = open(argv[1], O_RDONLY | O_NOCTTY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  termios line{};
  tcgetattr(fd, &line);
  cfmakeraw(&line);
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &line);
  uint8_t buffer[256];
  uint64_t bytes = 0;
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    bytes += static_cast<uint64_t>(got);
  }
  std::fprintf(stderr, "bare_reader: %llu bytes\n", static_cast<unsigned long long>(bytes));
  return 0;
}
