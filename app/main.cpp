#include <cstdio>
#include <cstring>

#include "app/HeadlessStation.h"

namespace {

void PrintUsage() {
  std::puts(
      "Usage: scale-display --headless\n"
      "\n"
      "Shows the weight of one scale on a serial port or on Ethernet.\n"
      "  --headless  run without a window: connect at once with the saved port and\n"
      "              protocol and print each change of the display as NAME<TAB>TEXT");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--headless") == 0) return scale::RunHeadless();
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    PrintUsage();
    return 0;
  }
  PrintUsage();
  std::fprintf(stderr, "scale-display: the window is not built yet; use --headless\n");
  return 2;
}
