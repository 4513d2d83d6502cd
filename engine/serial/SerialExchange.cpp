// Stand-in until the serial protocols land.
#include "engine/Exchange.h"
#include "links/SerialLink.h"

namespace scale {

uint8_t RxBuffer[RxBufferSize];
std::atomic<uint32_t> RxPos{0};

void SerialExchange() {
  uint8_t byte = 0;
  ComRead(byte);
}

}  // namespace scale
