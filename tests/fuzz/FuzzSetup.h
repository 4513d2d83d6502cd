#pragma once
#include <cstddef>

#include "engine/WeighingOutput.h"

namespace scale::fuzz {

// What the engine's targets share before their first input: the display's
// Russian number format, and settings in a folder that does not exist, so
// that reads find nothing and writes fail at once; no input waits on the
// disk or leaves a file behind.
void PrepareEngine();

// Counts the weighings in place of the log and the keyboard.
class CountingOutput : public WeighingOutput {
 public:
  void LogFileName() override {}
  void RecordWeighing(const Weighing&) override { ++count; }
  size_t count = 0;
};

}  // namespace scale::fuzz
