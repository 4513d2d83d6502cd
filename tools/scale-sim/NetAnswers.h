#pragma once
#include <cstdint>
#include <ctime>

#include "engine/network/Packets.h"
#include "tools/scale-sim/ScaleState.h"

// What a network scale reports of its present reading.
namespace scale::sim {

// The registrar's unit code: 1 kilograms in 1 g steps, 0 grams in 0.1 g
// steps, 2 whole kilograms; a code given by "unit" is sent as it is.
uint8_t RegistrarUnitCode(UnitChoice unit);
// Poll 0xA1: the net weight, its unit code and whether it is stable.
WeightAnswer RegistrarWeight(const ScaleState& scale, SimTime now);
// Poll 0xA0: the tare in the same unit.
TareAnswer RegistrarTare(const ScaleState& scale);

// What the operator of a printing scale has set for the next registration.
struct RegistrationFields {
  uint8_t operatorNumber = 1;
  uint32_t plu = 1;
  double pricePerKg = 0.0;
  uint32_t number = 1;  // N of the next registration
};

// A registration of the present net weight in grams, made at that local time;
// the amount is price times weight in kopecks (nothing for a negative weight).
RegistrationReport Registration(const ScaleState& scale, SimTime now,
                                const RegistrationFields& fields, const std::tm& local);

}  // namespace scale::sim
