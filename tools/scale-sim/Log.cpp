/*
 * Formats messages to stderr, each with the program's prefix and a newline. Note returns early
 * until SetVerbose has turned on the flag shared by the whole process; Warn doesn't look at it.
 */
#include "tools/scale-sim/Log.h"

#include <cstdarg>
#include <cstdio>

namespace scale::sim {

namespace {

bool verboseOn = false;

void Print(const char* format, va_list args) {
  std::fputs("scale-sim: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
}

}  // namespace

void SetVerbose(bool verbose) { verboseOn = verbose; }

void Note(const char* format, ...) {
  if (!verboseOn) return;
  va_list args;
  va_start(args, format);
  Print(format, args);
  va_end(args);
}

void Warn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Print(format, args);
  va_end(args);
}

}  // namespace scale::sim
