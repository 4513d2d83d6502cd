#pragma once
#include <cstdint>
#include <string>

namespace scale {

// Path of the settings file: the executable's path with its extension
// replaced by (or, without one, extended with) "ini"; when that folder is not
// writable, $XDG_CONFIG_HOME/scale-display/scale-display.ini.
std::string SettingsFileName();
// Tests and tools point the settings at another file.
void SetSettingsFileName(const std::string& path);

int32_t ReadSetting(const std::string& section, const std::string& key, int32_t defaultValue);
bool WriteSetting(const std::string& section, const std::string& key, int32_t value);

}  // namespace scale
