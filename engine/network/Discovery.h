#pragma once
#include <atomic>
#include <cstdint>

namespace scale {

// ScaleTable Count at the last rebuild of the scale list; 0 after the
// exchange on Ethernet is switched off.
extern std::atomic<int32_t> ListedCount;

// Asks the network for its scales again and commits a port being edited.
void SpeedButton_IP_AddrClick();

}  // namespace scale
