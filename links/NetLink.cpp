// Stand-in until the network link lands.
#include "links/NetLink.h"

#include <chrono>
#include <thread>

namespace scale {

std::atomic<int32_t> NetPort{5001};
std::atomic<bool> NetPortBound{false};
std::atomic<int32_t> SelectedScale{-1};

bool NetOpen() { return false; }
bool NetClose() { return true; }
bool NetIsOpen() { return false; }
int NetBroadcast(const uint8_t*, size_t) { return 0; }
int NetReceive(uint8_t*, size_t, uint32_t&) { return 0; }
bool TcpOpen() { return false; }
bool TcpClose() { return true; }
bool TcpIsOpen() { return false; }
int TcpSend(const uint8_t*, size_t) { return 0; }
int TcpReceive(uint8_t*, size_t) {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
ScaleEntry ScaleSlot(int) { return {}; }
int32_t ScaleCount() { return 0; }
void SetBroadcastAddress(uint32_t) {}

}  // namespace scale
