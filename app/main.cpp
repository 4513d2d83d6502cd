#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <exception>

#include "app/HeadlessStation.h"

namespace {

void PrintUsage() {
  std::puts(
      "Usage: scale-display --headless\n"
      "\n"
      "Shows the weight of one scale on a serial port or on Ethernet.\n"
      "  --headless  run without a window: connect at once with the saved port and\n"
      "              protocol and print each change of the display as NAME<TAB>TEXT\n"
      "  --tick-ms N period of the start-up timer that drives the protocol cycle\n"
      "              (default 10000; shorter for tests and demonstrations)");
}

int Run(int argc, char** argv) {
  bool headless = false;
  int tickMs = 10000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) {
      headless = true;
    } else if (std::strcmp(argv[i], "--tick-ms") == 0 && i + 1 < argc) {
      tickMs = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--help") == 0) {
      PrintUsage();
      return 0;
    } else {
      PrintUsage();
      return 2;
    }
  }
  if (headless && tickMs > 0) return scale::RunHeadless(std::chrono::milliseconds(tickMs));
  PrintUsage();
  std::fprintf(stderr, "scale-display: the window is not built yet; use --headless\n");
  return 2;
}

}  // namespace

// Anything that escapes the program's own handling ends it with a word on
// stderr and status 1; the links are closed on the way out.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "scale-display: %s\n", failure.what());
  } catch (...) {
    std::fprintf(stderr, "scale-display: unknown failure\n");
  }
  return 1;
}
