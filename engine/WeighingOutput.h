#pragma once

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

// nullptr: weighings go nowhere.
void SetWeighingOutput(WeighingOutput* output);

void LogFileName();
void RecordWeighing();

}  // namespace scale
