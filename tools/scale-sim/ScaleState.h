#pragma once
#include <cstdint>

#include "tools/scale-sim/SimClock.h"

namespace scale::sim {

// The unit the scale reports in: kilograms in steps of 1 g, grams in steps of
// 0.1 g, or a raw unit code sent as it is (its step depends on the protocol).
struct UnitChoice {
  enum class Kind { Kilograms, Grams, Code };
  Kind kind = Kind::Kilograms;
  uint8_t code = 0;  // for Kind::Code

  bool operator==(const UnitChoice&) const = default;
};

// A platform with a load on it, a zero offset and a tare, as a real scale
// keeps them. The reading is the net weight: load - zero offset - tare.
class ScaleState {
 public:
  // The load on the platform in kilograms (may be negative); the reading is
  // unstable for the settling time from now.
  void SetLoad(double kilograms, SimTime now);
  // Turns the load positive or negative; a change is a new load.
  void SetSign(bool negative, SimTime now);
  // Settling time for this moment and every later load change.
  void SetSettle(double seconds, SimTime now);
  void SetUnit(UnitChoice unit) { unit_ = unit; }
  // A pulled cable: the scale neither answers nor sends while unplugged.
  void SetUnplugged(bool unplugged) { unplugged_ = unplugged; }
  bool Unplugged() const { return unplugged_; }

  // Zero command: the present load becomes the zero point and the tare is
  // dropped, so the reading becomes 0 with the zero flag.
  void Zero();
  // Tare command: the present gross becomes the tare (a gross of 0 clears it).
  void Tare();

  double LoadKg() const { return load_; }
  double GrossKg() const { return load_ - zeroOffset_; }
  double TareKg() const { return tare_; }
  double NetKg() const { return GrossKg() - tare_; }
  bool HasTare() const { return tare_ != 0.0; }
  bool Stable(SimTime now) const { return now >= stableAt_; }
  UnitChoice Unit() const { return unit_; }

 private:
  double load_ = 0.0;
  double zeroOffset_ = 0.0;
  double tare_ = 0.0;
  double settleSeconds_ = 0.0;
  SimTime stableAt_{};
  UnitChoice unit_{};
  bool unplugged_ = false;
};

}  // namespace scale::sim
