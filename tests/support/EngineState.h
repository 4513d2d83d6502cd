#pragma once
#include <string>
#include <vector>

#include "engine/WeighingOutput.h"

namespace scale::testing {

// Puts the engine's process-wide state back as at program start: window
// fields, protocol state, timers, current reading, published texts. Stops an
// exchange thread that is still running.
void ResetEngineState();

// A folder of its own under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Counts the weighings handed over, noting Recorded and WeightText at each.
class CountingOutput : public WeighingOutput {
 public:
  struct Weighing {
    bool Recorded;
    std::string WeightText;
    std::string PanelText;
  };
  CountingOutput();   // installs itself
  ~CountingOutput() override;
  void LogFileName() override {}
  void RecordWeighing() override;
  std::vector<Weighing> Weighings;
};

}  // namespace scale::testing
