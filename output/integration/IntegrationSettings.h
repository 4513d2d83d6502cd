#pragma once
#include <optional>
#include <string>

#include "base/SettingKeys.h"
#include "output/integration/HttpInterface.h"
#include "output/integration/MqttPublisher.h"

namespace scale {

// A port setting: its default when missing, else whole digits from 1 to
// 65535; nothing, with the reason, otherwise.
std::optional<int> PortSetting(const NumberSetting& setting, std::string& whyNot);

// The JSON interface's options as section Integration sets them, serving
// our own resources or not and the tills given; nothing, with the reason,
// when a setting is wrong.
std::optional<HttpOptions> HttpSettings(bool ownRoutes, const TillShapes& tills, std::string& whyNot);
// MQTT's options as section Integration sets them; a station without a name
// is named after the host and this display, and the client id is this
// display's own. Nothing, with the reason, when a setting is wrong.
std::optional<MqttOptions> MqttSettings(std::string& whyNot);

}  // namespace scale
