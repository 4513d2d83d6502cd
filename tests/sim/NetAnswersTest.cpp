/*
 * Checks how the state of a simulated scale is turned into network answers: weight and tare
 * counted in the step of the chosen unit, and a registration in grams with its amount. No socket
 * or process is involved. Each test builds a state at one fixed time, passes it to the function
 * under test and compares fields.
 */
#include <gtest/gtest.h>

#include "tools/scale-sim/NetAnswers.h"

namespace scale::sim {
namespace {

const SimTime Start{};

// The settle time is set before the load, so it applies to that load: with 0 the scale is stable
// at once, with 1 it is still settling when asked at Start.
ScaleState Loaded(double kilograms, UnitChoice unit, double settleSeconds = 0) {
  ScaleState scale;
  scale.SetSettle(settleSeconds, Start);
  scale.SetUnit(unit);
  scale.SetLoad(kilograms, Start);
  return scale;
}

constexpr UnitChoice Kilograms{UnitChoice::Kind::Kilograms, 0};
constexpr UnitChoice Grams{UnitChoice::Kind::Grams, 0};
constexpr UnitChoice Code(uint8_t code) { return {UnitChoice::Kind::Code, code}; }

TEST(SimNetAnswers, RegistrarCountsTheNetWeightInItsUnitCode) {
  const struct {
    const char* what;
    ScaleState scale;
    int32_t count;
    uint8_t unit;
    uint8_t stable;
  } cases[] = {
      {"kilograms in grams", Loaded(1.234, Kilograms), 1234, 1, 1},
      {"grams in tenths", Loaded(1.2345, Grams), 12345, 0, 1},
      {"code 2 in whole kilograms", Loaded(15.4, Code(2)), 15, 2, 1},
      {"negative and settling", Loaded(-2, Kilograms, 1), -2000, 1, 0},
      {"no 16-bit limit on the network", Loaded(100, Kilograms), 100000, 1, 1},
      {"an invalid code is sent as it is", Loaded(1, Code(7)), 1000, 7, 1},
  };
  for (const auto& c : cases) {
    const WeightAnswer answer = RegistrarWeight(c.scale, Start);
    EXPECT_EQ(answer.Count, c.count) << c.what;
    EXPECT_EQ(answer.Unit, c.unit) << c.what;
    EXPECT_EQ(answer.Stable, c.stable) << c.what;
  }
}

TEST(SimNetAnswers, RegistrarTareIsInTheSameUnit) {
  ScaleState scale = Loaded(0.5, Grams);
  EXPECT_EQ(RegistrarTare(scale).Count, 0);
  // Takes the 0.5 kg on the scale as tare. The 2.0 kg set next are gross, so 1.5 kg net remain, in
  // tenths of a gram 15000 against a tare of 5000.
  scale.Tare();
  scale.SetLoad(2.0, Start);
  EXPECT_EQ(RegistrarTare(scale).Count, 5000);
  EXPECT_EQ(RegistrarTare(scale).Unit, 0);
  EXPECT_EQ(RegistrarWeight(scale, Start).Count, 15000) << "the weight is net of the tare";
}

TEST(SimNetAnswers, RegistrationCarriesTheFieldsTheWeightAndTheAmount) {
  std::tm local{};
  local.tm_year = 124;  // 2024
  local.tm_mon = 2;
  local.tm_mday = 15;
  local.tm_hour = 10;
  local.tm_min = 5;
  local.tm_sec = 7;
  RegistrationFields fields;
  fields.operatorNumber = 2;
  fields.plu = 45;
  // 82.3 times 1.5 is 123.45, and the amount counts hundredths: 12345.
  fields.pricePerKg = 82.3;
  fields.number = 123;

  // tm counts years from 1900 and months from 0, so 124 and 2 must come out as 24 and 3.
  const RegistrationReport report = Registration(Loaded(1.5, Grams), Start, fields, local);
  EXPECT_EQ(report.Subkind, RegistrationSubkind);
  EXPECT_EQ(report.Stable, 1);
  EXPECT_EQ(report.Year, 24);
  EXPECT_EQ(report.Month, 3);
  EXPECT_EQ(report.Day, 15);
  EXPECT_EQ(report.Hours, 10);
  EXPECT_EQ(report.Minutes, 5);
  EXPECT_EQ(report.Seconds, 7);
  EXPECT_EQ(report.Number, 123u);
  EXPECT_EQ(report.Operator, 2);
  EXPECT_EQ(report.Plu, 45u);
  EXPECT_EQ(report.Weight, 1500) << "always grams, whatever the unit";
  EXPECT_EQ(report.Amount, 12345u) << "82.30 a kilogram times 1.5 kg";

  const RegistrationReport negative = Registration(Loaded(-0.25, Kilograms), Start, fields, local);
  EXPECT_EQ(negative.Weight, -250);
  EXPECT_EQ(negative.Amount, 0u) << "nothing is charged for a negative weight";
}

}  // namespace
}  // namespace scale::sim
