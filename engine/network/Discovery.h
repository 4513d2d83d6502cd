#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "links/NetLink.h"

namespace scale {

// ScaleTable Count at the last rebuild of the scale list; 0 after the
// exchange on Ethernet is switched off.
extern std::atomic<int32_t> ListedCount;

// Asks the network for its scales again and commits a port being edited.
void SpeedButton_IP_AddrClick();

// The list line of one scale: "192 . 168 . 001 . 100  - LBX".
std::string ScaleListItem(const ScaleEntry& scale);

// Run for every ScaleAnswer: rebuilds the visible list when the table has
// grown or shrunk since, then chooses the scale of the earlier run (IpAddr)
// once it is in the table.
void UpdateScaleList();

// Empties the list and sets ListedCount to 0 when the exchange on Ethernet is
// switched off (Connected already clear); a rebuild running on the exchange
// thread either ends before it or sees the connection off and stops.
void ClearScaleList();

}  // namespace scale
