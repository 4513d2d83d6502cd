/*
 * Encodes the net weight and the state of the scale as each protocol sends them. CountOf turns the
 * weight into a number of steps, given a step size chosen for the unit and a maximum that fits the
 * field. The binary answers split that count into low and high bytes and add the sign; the
 * laboratory line prints it as text. The scale is only read here, so no answer affects the next.
 */
#include "tools/scale-sim/SerialAnswers.h"

#include "base/Format.h"
#include "engine/PanelState.h"

namespace scale::sim {

namespace {

constexpr uint32_t WordMax = 0xFFFF;
constexpr uint32_t PlatformMax = 0x7FFF;  // bit 7 of the high byte is the sign
constexpr double GramStep = 0.001;
constexpr double TenthGramStep = 0.0001;

// The unit byte of protocol 1 and the unit code of protocol 3 agree on 0
// (kilograms) and 1 (grams).
uint8_t UnitByte(UnitChoice unit) {
  switch (unit.kind) {
    case UnitChoice::Kind::Kilograms: return 0;
    case UnitChoice::Kind::Grams: return 1;
    case UnitChoice::Kind::Code: return unit.code;
  }
  return 0;
}

// Kilograms per count for a unit code: a net weight of 1.5 kg is 150 counts under code 4 and 15
// under code 5.
double PlatformStep(uint8_t code) {
  switch (code) {
    case 1: return TenthGramStep;
    case 4: return 0.01;
    case 5: case 7: case 8: return 0.1;
    case 6: case 9: return 1.0;
    default: return GramStep;  // 0, and codes the display cannot show anyway
  }
}

uint8_t Low(uint32_t value) { return static_cast<uint8_t>(value & 0xFF); }
uint8_t High(uint32_t value) { return static_cast<uint8_t>((value >> 8) & 0xFF); }
uint8_t SignByte(Count count) { return count.negative ? 1 : 0; }

Count NetCount(const ScaleState& scale, double stepKg, uint32_t maxCount) {
  return CountOf(scale.NetKg(), stepKg, maxCount);
}

Count PlatformCount(const ScaleState& scale) {
  return NetCount(scale, PlatformStep(PlatformUnitCode(scale.Unit())), PlatformMax);
}

}  // namespace

uint8_t SerialStatus(const ScaleState& scale, SimTime now, Count shown) {
  uint8_t status = 0;
  if (scale.Stable(now)) status |= StatusStable;
  // The flag follows the count that is sent, not the exact weight, so it agrees with the digits.
  if (shown.magnitude == 0) status |= StatusZero;
  if (scale.HasTare()) status |= StatusNet;
  return status;
}

std::array<uint8_t, 5> TableAnswer(const ScaleState& scale, SimTime now) {
  const uint8_t unit = UnitByte(scale.Unit());
  // Testing the byte, not the kind, gives a raw code 1 the 0.1 g step too. In grams, 1.2345 kg is
  // 12345 counts, 0x3039, sent as 39 30.
  const Count count = NetCount(scale, unit == 1 ? TenthGramStep : GramStep, WordMax);
  return {SerialStatus(scale, now, count), unit, Low(count.magnitude), High(count.magnitude),
          SignByte(count)};
}

std::array<uint8_t, 5> TableFrame(const ScaleState& scale) {
  // The frame has no unit byte, so the step stays 1 g whatever unit is set.
  const Count count = NetCount(scale, GramStep, WordMax);
  return {0x55, 0xAA, Low(count.magnitude), High(count.magnitude), SignByte(count)};
}

uint8_t PlatformUnitCode(UnitChoice unit) { return UnitByte(unit); }

std::array<uint8_t, 2> PlatformWeightAnswer(const ScaleState& scale) {
  const Count count = PlatformCount(scale);
  // PlatformMax keeps bit 7 of the high byte free for the sign. At 1 g steps, -1 kg is 1000
  // counts, 0x03E8, and goes out as E8 83.
  const uint8_t sign = count.negative ? 0x80 : 0x00;
  return {Low(count.magnitude), static_cast<uint8_t>(High(count.magnitude) | sign)};
}

std::array<uint8_t, 2> PlatformStatusAnswer(const ScaleState& scale, SimTime now) {
  return {SerialStatus(scale, now, PlatformCount(scale)), PlatformUnitCode(scale.Unit())};
}

std::string LaboratoryLine(const ScaleState& scale, SimTime now) {
  const bool grams = scale.Unit().kind == UnitChoice::Kind::Grams;
  const Count count = NetCount(scale, grams ? TenthGramStep : GramStep, WordMax);
  const char* sign = count.negative ? "-" : "";
  const std::string weight = grams ? PlainFormat("%s%.1f g", sign, count.magnitude * 0.1)
                                   : PlainFormat("%s%.3f kg", sign, count.magnitude * 0.001);
  const char* status = scale.Stable(now) ? (scale.HasTare() ? "ST,NT" : "ST,GS")
                                         : (scale.HasTare() ? "US,NT" : "US,GS");
  // The padding keeps the length fixed: at the highest count, "-65.535 kg" just fills the ten
  // characters, and "-6553.5 g" needs nine.
  return PlainFormat("%s %10s\r\n", status, weight.c_str());
}

}  // namespace scale::sim
