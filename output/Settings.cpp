// Stand-in until the settings file lands: every key gives its default.
#include "output/Settings.h"

namespace scale {

std::string SettingsFileName() { return ""; }
void SetSettingsFileName(const std::string&) {}
int32_t ReadSetting(const std::string&, const std::string&, int32_t defaultValue) {
  return defaultValue;
}
bool WriteSetting(const std::string&, const std::string&, int32_t) { return false; }

}  // namespace scale
