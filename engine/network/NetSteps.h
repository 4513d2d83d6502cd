#pragma once
#include <cstddef>
#include <cstdint>

namespace scale {

// One network pass is NetExchange(): a datagram from the UDP socket handed
// to NetDatagramStep, what the stream holds handed to NetStreamStep, then
// NetPollStep. The steps run without sockets or a thread, which is how tests
// and fuzzers drive them.

// A datagram from sender (IPv4, host order): a ScaleAnswer adds the scale
// to the table and the list, a registration report of the chosen printing
// scale is shown and recorded; anything else is dropped.
void NetDatagramStep(const uint8_t* bytes, size_t length, uint32_t sender);
// Bytes of the stream numbered `connection` (pieces of two streams never
// join): the first whole packet they complete is handled, the rest dropped.
void NetStreamStep(const uint8_t* bytes, size_t length, uint32_t connection);
// The poll of a chosen registrar, when NetTimer is due.
void NetPollStep();

}  // namespace scale
