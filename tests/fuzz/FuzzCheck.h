#pragma once
#include <cstdio>
#include <cstdlib>

// A broken promise of the code under test ends the run, so that libFuzzer
// keeps the input that shows it.
#define FUZZ_REQUIRE(condition)                                                   \
  do {                                                                            \
    if (!(condition)) {                                                           \
      std::fprintf(stderr, "%s:%d: broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                               \
    }                                                                             \
  } while (false)
