#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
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

// Run for every ScaleAnswer: rebuilds the visible list when the table holds
// other scales than it shows, with the chosen scale selected once it is in it.
void UpdateScaleList();

// The scale of a line of the list as it was last shown; none outside it.
std::optional<ScaleEntry> ListedScale(int32_t index);

// Empties the list and sets ListedCount to 0 when the exchange on Ethernet is
// switched off (Connected already clear); a rebuild running on the exchange
// thread either ends before it or sees the connection off and stops.
void ClearScaleList();

// A scale is chosen and has not answered the discovery since the table
// started again: the display is connected on Ethernet and waits for it.
bool ChosenScaleAwaited();

// Forgets the list's scales without a word to the front end (engine reset).
void ForgetScaleList();

}  // namespace scale
