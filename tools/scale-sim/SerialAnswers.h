#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "tools/scale-sim/Counts.h"
#include "tools/scale-sim/ScaleState.h"

// What a serial scale of each protocol puts on the wire for its present
// reading. The weight is the net reading in the unit the scale is set to.
namespace scale::sim {

// Status byte of protocols 1 and 3: stable, at zero (the count shown is 0),
// net (a tare is in use).
uint8_t SerialStatus(const ScaleState& scale, SimTime now, Count shown);

// Protocol 1, the answer to a poll: status, unit byte (1 grams in 0.1 g
// steps, otherwise kilograms in 1 g steps), weight low, high, sign.
std::array<uint8_t, 5> TableAnswer(const ScaleState& scale, SimTime now);

// Protocol 2, the frame sent unasked: 55 AA, weight in grams low, high, sign.
std::array<uint8_t, 5> TableFrame(const ScaleState& scale);

// Protocol 3: the unit code of the 'H' answer and the two answers. 'E' gives
// the weight low byte, then the high bits with the sign in bit 7; 'H' gives
// the status byte and the unit code.
uint8_t PlatformUnitCode(UnitChoice unit);
std::array<uint8_t, 2> PlatformWeightAnswer(const ScaleState& scale);
std::array<uint8_t, 2> PlatformStatusAnswer(const ScaleState& scale, SimTime now);

// Protocol 4, one line of 16 characters and CR LF:
//   characters 1-5   "ST,GS" stable gross, "US,GS" unstable gross,
//                    "ST,NT" / "US,NT" the same with a tare in use
//   character 6      a blank
//   characters 7-16  the weight right-aligned with its unit, "  1.234 kg" or
//                    "  1234.5 g", a minus sign right before the digits
std::string LaboratoryLine(const ScaleState& scale, SimTime now);

}  // namespace scale::sim
