#include "engine/network/NetReading.h"

namespace scale {

float NetWeight = 0;
float NetTare = 0;
uint8_t NetStatus = 0;
std::string NetRecord;
int32_t PollToggle = 0;

}  // namespace scale
