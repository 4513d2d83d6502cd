#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "base/SettingKeys.h"

namespace scale {

// Milliseconds the keyboard emulation waits after each key press and after
// each release (Key_Pause): 10 unless set, at most 1000, since the exchange
// waits while a weighing is typed.
inline constexpr int32_t DefaultKeyPauseMs = setting::KeyPause.Default;
inline constexpr int32_t MaxKeyPauseMs = 1000;

// What decides the kind of a record line.
struct RecordSource {
  bool Network = false;    // PortNo is EthernetPortNo
  int32_t DeviceType = 0;  // of the chosen network scale; 0 when none is chosen
  float NetTare = 0;
  std::string NetRecord;   // the registration line of a printing scale
};

// One weighing handed over, as the display showed it at that moment.
struct Weighing {
  std::string Section;     // the source: the caption of SpeedButton_PRT
  std::string PanelText;   // the weight as Panel_Scale shows it
  std::string TareText;    // the caption of Label_Net
  std::string WeightText;  // kilograms without a unit, typed by the keyboard emulation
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

// Clear at start and after each choice of a network scale, while the load on
// the scale may be one recorded before. Set by the first reading of an empty
// scale, so that a load put on after it is recorded; else the next weighing
// handed over only sets it, and is neither recorded nor typed.
extern std::atomic<bool> OutputArmed;

// nullptr: weighings go nowhere.
void SetWeighingOutput(WeighingOutput* output);

void LogFileName();
// Hands the current reading over as a Weighing.
void RecordWeighing();

}  // namespace scale
