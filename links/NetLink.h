#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "links/LinkFailure.h"

namespace scale {

inline constexpr int MaxScales = 10;
inline constexpr int32_t DeviceTypePrinting = 1;
inline constexpr int32_t DeviceTypeRegistrar = 2;

// One scale found on the network: IPv4 address in host order (first octet
// most significant; 0 = free slot) and the device type it announced.
struct ScaleEntry {
  uint32_t Address = 0;
  int32_t DeviceType = 0;
  bool operator==(const ScaleEntry&) const = default;
};

extern std::atomic<int32_t> NetPort;    // both sockets use its low 16 bits
extern std::atomic<bool> NetPortBound;  // last NetOpen bound NetPort itself
// The chosen scale's address (as IP_Addr holds it); 0 = none. The choice
// follows the address: every NetOpen starts the table again, and the scales
// take their slots in the order they answer.
extern std::atomic<uint32_t> SelectedAddress;

// Opens the UDP socket on NetPort, or on a port of the system's choice when
// NetPort is taken, with an empty table; the chosen scale's stream is closed
// until it answers again. A failed NetOpen tells why through failure; a
// successful one leaves it empty.
bool NetOpen(LinkFailure* failure = nullptr);
// Why the last NetOpen could not bind NetPort itself and fell back to a port of the system's
// choice (Step empty when it could bind it).
LinkFailure NetPortBindFailure();
bool NetClose();
bool NetIsOpen();
int NetBroadcast(const uint8_t* bytes, size_t length);
// One datagram, or 0 when none; sender is left as it was then.
int NetReceive(uint8_t* buffer, size_t size, uint32_t& sender);
// A scale that answered the discovery: a new address takes the first free
// slot of the table; a known one, or a full table, changes nothing. Whether
// it was new.
bool LearnScale(uint32_t address, int32_t deviceType);
bool TcpOpen();
bool TcpClose();
bool TcpIsOpen();
int TcpSend(const uint8_t* bytes, size_t length);
// What the stream holds, or 0 after a wait of at most 100 ms, which a
// datagram or stream bytes coming meanwhile end early. When connection is
// given it receives the number of the stream the bytes came from (each
// TcpOpen starts a new number), so that pieces of two streams never join.
int TcpReceive(uint8_t* buffer, size_t size, uint32_t* connection = nullptr);

// Consistent reads of the scale table.
ScaleEntry ScaleSlot(int index);
// The chosen scale as it answered the discovery; none (Address 0) while it
// has not, or while none is chosen.
ScaleEntry ChosenScale();
int32_t ScaleCount();
// The filled slots, in slot order, read together.
std::vector<ScaleEntry> ScaleTableCopy();

// Closes both sockets and puts the table, the chosen scale and the port back
// as at program start.
void ResetNetLink();

// Address the discovery broadcast goes to, host order (255.255.255.255 unless
// a test aims it elsewhere).
void SetBroadcastAddress(uint32_t address);

}  // namespace scale
