/*
 * Gives tests a temporary folder, a recorder of the weighings the engine hands over, and direct
 * access to the decoder's reading and the published copies in Engine().
 */
#include "support/EngineState.h"

#include <stdlib.h>

#include <filesystem>

#include <memory>

#include "engine/EngineState.h"

namespace scale::testing {

TempDir::TempDir() {
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/scale-test-XXXXXX";
  path_ = mkdtemp(pattern);
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without throwing from the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

CountingOutput::CountingOutput() { SetWeighingOutput(this); }
CountingOutput::~CountingOutput() { SetWeighingOutput(nullptr); }

void CountingOutput::RecordWeighing(const scale::Weighing& weighing) {
  // The texts are made during the call, so they show the weight as handed over.
  Weighings.push_back(
      {weighing.SameLoad, KilogramText(weighing.Shown), PanelText(weighing.Shown), weighing.Section});
}

std::optional<float> DecoderWeight() {
  const std::optional<Reading>& shown = Engine().Decoder.Shown;
  if (!shown) return std::nullopt;
  return static_cast<float>(shown->Weight);
}

void ForgetPublished() {
  PublishedCopies& copies = Engine().Published;
  // Rebuilding in place returns the members to their initial state at the same address.
  std::destroy_at(&copies);
  std::construct_at(&copies);
}

}  // namespace scale::testing
