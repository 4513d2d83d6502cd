/*
 * Turns the scale's current state into the fields of the weight, tare and registration packets.
 * Poll answers pick their step from the unit code and go through RegistrarCount, so count and code
 * agree; a registration counts in grams whatever the unit.
 */
#include "tools/scale-sim/NetAnswers.h"

#include <cmath>
#include <limits>

#include "tools/scale-sim/Counts.h"

namespace scale::sim {

namespace {

constexpr uint32_t Int32Max = std::numeric_limits<int32_t>::max();

double RegistrarStep(uint8_t code) {
  switch (code) {
    case 0: return 0.0001;
    case 2: return 1.0;
    default: return 0.001;  // 1, and codes the display shows as invalid
  }
}

// Callers cap the magnitude at Int32Max, so neither the cast nor the negation can overflow.
int32_t Signed(Count count) {
  const auto magnitude = static_cast<int32_t>(count.magnitude);
  return count.negative ? -magnitude : magnitude;
}

int32_t RegistrarCount(double kilograms, UnitChoice unit) {
  // 1.234 kg gives 1234 under code 1, 12340 under code 0 and 1 under code 2.
  return Signed(CountOf(kilograms, RegistrarStep(RegistrarUnitCode(unit)), Int32Max));
}

}  // namespace

uint8_t RegistrarUnitCode(UnitChoice unit) {
  switch (unit.kind) {
    case UnitChoice::Kind::Kilograms: return 1;
    case UnitChoice::Kind::Grams: return 0;
    case UnitChoice::Kind::Code: return unit.code;
  }
  return 1;
}

WeightAnswer RegistrarWeight(const ScaleState& scale, SimTime now) {
  WeightAnswer answer;
  answer.Count = RegistrarCount(scale.NetKg(), scale.Unit());
  answer.Unit = RegistrarUnitCode(scale.Unit());
  answer.Stable = scale.Stable(now) ? 1 : 0;
  return answer;
}

TareAnswer RegistrarTare(const ScaleState& scale) {
  TareAnswer answer;
  answer.Count = RegistrarCount(scale.TareKg(), scale.Unit());
  answer.Unit = RegistrarUnitCode(scale.Unit());
  return answer;
}

RegistrationReport Registration(const ScaleState& scale, SimTime now,
                                const RegistrationFields& fields, const std::tm& local) {
  RegistrationReport report;
  report.Subkind = RegistrationSubkind;
  report.Stable = scale.Stable(now) ? 1 : 0;
  // tm_year counts from 1900, so 124 is sent as 24; tm_mon starts at 0.
  report.Year = static_cast<uint8_t>(local.tm_year % 100);
  report.Month = static_cast<uint8_t>(local.tm_mon + 1);
  report.Day = static_cast<uint8_t>(local.tm_mday);
  report.Hours = static_cast<uint8_t>(local.tm_hour);
  report.Minutes = static_cast<uint8_t>(local.tm_min);
  report.Seconds = static_cast<uint8_t>(local.tm_sec);
  report.Number = fields.number;
  report.Operator = fields.operatorNumber;
  report.Plu = fields.plu;
  const Count grams = CountOf(scale.NetKg(), 0.001, Int32Max);
  report.Weight = Signed(grams);
  // Rubles per kilogram times grams over 10 is kopecks: 250 and 1234 g give 30850.
  const double kopecks = grams.negative ? 0.0 : std::round(fields.pricePerKg * grams.magnitude / 10.0);
  // Capped before the cast, since converting a double beyond the range of uint32_t is undefined.
  report.Amount = kopecks >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(kopecks);
  return report;
}

}  // namespace scale::sim
