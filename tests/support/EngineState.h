#pragma once
#include <optional>
#include <string>
#include <vector>

#include "engine/WeighingOutput.h"

namespace scale::testing {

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
    std::string Section;
  };
  CountingOutput();   // installs itself
  ~CountingOutput() override;
  void LogFileName() override {}
  void RecordWeighing(const scale::Weighing& weighing) override;
  std::vector<Weighing> Weighings;
};

// Forgets what the engine last handed on, as if nothing had been shown yet,
// so that an equal effect is handed on again.
void ForgetPublished();
// The weight of the decoder's last weight answer; none without one.
std::optional<float> DecoderWeight();

}  // namespace scale::testing
