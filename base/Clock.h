#pragma once
#include <cstdint>

namespace scale {

// The process clock in milliseconds since start, wrapping modulo 2^32.
// Every wait of the exchange is measured against it.
uint32_t ExchangeClock();

// Tests drive the clock: while driven, ExchangeClock() answers the set value.
void DriveClock(uint32_t nowMs);
void AdvanceClock(uint32_t deltaMs);
void ReleaseClock();

}  // namespace scale
