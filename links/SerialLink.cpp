// Stand-in until the serial link lands.
#include "links/SerialLink.h"

#include <chrono>
#include <thread>

namespace scale {

bool ComOpen(uint8_t, int32_t, uint8_t, int32_t, int32_t) { return false; }
bool ComClose() { return true; }
bool ComWrite(uint8_t) { return false; }
bool ComRead(uint8_t&) {
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return false;
}
bool ComDtr(bool) { return false; }
std::string ComDeviceName(uint8_t) { return ""; }
void SetComOverrideFolder(const std::string&) {}
void UseSerialDevice(SerialDevice*) {}

}  // namespace scale
