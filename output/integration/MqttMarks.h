#pragma once
#include <string>

#include "output/integration/MqttPublisher.h"

namespace scale {

// The version of a mark of [Mqtt_Acked] ("10.2 <log identity>": record 10
// in its revision 2; "10 ..." from before revisions) when it belongs to the
// log `log`, else none. A mark without an identity was made before logs had
// one, for the log that stood at start (`logAtStart`).
MqttMark AcknowledgedIn(const std::string& mark, const std::string& logAtStart,
                        const std::string& log);
// The text of a mark, as AcknowledgedIn reads it.
std::string MarkText(MqttMark mark, const std::string& log);

}  // namespace scale
