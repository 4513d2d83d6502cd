#include "engine/WeighingOutput.h"

#include <atomic>

namespace scale {

std::atomic<bool> OutputArmed{false};

namespace {
std::atomic<WeighingOutput*> installed{nullptr};
}

void SetWeighingOutput(WeighingOutput* output) { installed.store(output); }

void LogFileName() {
  if (WeighingOutput* output = installed.load()) output->LogFileName();
}

void RecordWeighing() {
  if (WeighingOutput* output = installed.load()) output->RecordWeighing();
}

}  // namespace scale
