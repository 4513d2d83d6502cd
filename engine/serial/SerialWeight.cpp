/*
 * Makes a reading current: its scale's threshold reaches the weighing rules before the reading is
 * published.
 */
#include "engine/Publication.h"
#include "engine/WeighingRules.h"
#include "engine/serial/SerialProtocols.h"

namespace scale {

SerialDecoderState Decoder;

void ShowSerialWeight(const Reading& reading) {
  Decoder.Weight = static_cast<float>(reading.Weight);
  Rules.MinWeight = reading.Scale->MinWeight;
  PublishReading(reading);
}

}  // namespace scale
