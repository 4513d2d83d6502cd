// Stand-in until the network exchange lands.
#include <chrono>
#include <thread>

#include "engine/Exchange.h"
#include "engine/network/Discovery.h"

namespace scale {

std::atomic<int32_t> ListedCount{0};

void NetExchange() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }
void BroadcastDiscovery() {}
void SpeedButton_IP_AddrClick() { RestartExchange(); }

}  // namespace scale
