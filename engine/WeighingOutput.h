#pragma once
#include <atomic>

namespace scale {

// Where handed-over weighings go: the weighing log and keyboard emulation.
// The application installs the real one; tests install their own.
class WeighingOutput {
 public:
  virtual ~WeighingOutput() = default;
  // Works out the log's path before the first weighing of a run.
  virtual void LogFileName() = 0;
  // Records the current reading and types it; exchange thread.
  virtual void RecordWeighing() = 0;
};

// Clear at start and after each choice of a network scale: the next weighing
// handed over only sets it, and is neither recorded nor typed.
extern std::atomic<bool> OutputArmed;

// nullptr: weighings go nowhere.
void SetWeighingOutput(WeighingOutput* output);

void LogFileName();
void RecordWeighing();

}  // namespace scale
