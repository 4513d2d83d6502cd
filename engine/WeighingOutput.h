#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "base/SettingKeys.h"
#include "engine/Reading.h"

namespace scale {

// Milliseconds the keyboard emulation waits after each key press and after
// each release (Key_Pause): 10 unless set, at most 1000, since the exchange
// waits while a weighing is typed.
inline constexpr int32_t DefaultKeyPauseMs = setting::KeyPause.Default;
inline constexpr int32_t MaxKeyPauseMs = 1000;

// What a record's line is made of: a weight the display read (a serial
// scale or a registrar), the same with the registrar's tare, or the line of
// a printing scale's registration.
enum class RecordKind { Weight, WeightAndTare, Registration };
struct RecordSource {
  RecordKind Kind = RecordKind::Weight;
  std::string Registration;  // the registration's line, of RecordKind::Registration
};

// One weighing handed over, as the display showed it at that moment.
struct Weighing {
  std::string Section;     // the source: the caption of SpeedButton_PRT
  Reading Shown;           // the weight as Panel_Scale shows it
  std::string TareText;    // the caption of Label_Net
  bool SameLoad = false;   // the load on the scale was handed over already
  int32_t EmulKey = 0;     // keyboard-emulation mode
  int32_t KeyPauseMs = DefaultKeyPauseMs;
  RecordSource Source;
};

// Where handed-over weighings go: the weighing log and keyboard emulation.
// The application installs the real one; tests install their own.
class WeighingOutput {
 public:
  virtual ~WeighingOutput() = default;
  // Makes sure the log's path is known before the first weighing of a run.
  virtual void LogFileName() = 0;
  // Records the weighing and types it; exchange thread.
  virtual void RecordWeighing(const Weighing& weighing) = 0;
};

// nullptr: weighings go nowhere.
void SetWeighingOutput(WeighingOutput* output);

void LogFileName();
// Hands the reading just shown over as a Weighing.
void RecordWeighing(const Reading& shown);

}  // namespace scale
