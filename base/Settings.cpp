#include "base/Settings.h"

#include <cctype>

#include "base/Cp1251.h"
#include "base/IniFile.h"
#include "base/ProgramFiles.h"

namespace scale {
namespace {

// The settings file, computed from the executable at first use.
IniFile& Settings() {
  static IniFile file(SettingsFilePath());
  return file;
}

}  // namespace

std::string SettingsFileName() { return Settings().Path(); }

void SetSettingsFileName(const std::string& path) { Settings().SetPath(path); }

int32_t ProfileNumber(const std::string& text) {
  const std::string value = NarrowPrefix(text, ProfileValueCharacters);
  size_t at = 0;
  while (at < value.size() && std::isspace(static_cast<unsigned char>(value[at]))) ++at;
  bool negative = false;
  if (at < value.size() && (value[at] == '+' || value[at] == '-')) negative = value[at++] == '-';
  // Unsigned arithmetic: a long number wraps around at 32 bits.
  uint32_t number = 0;
  for (; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at)
    number = number * 10 + static_cast<uint32_t>(value[at] - '0');
  if (negative) number = 0u - number;
  return static_cast<int32_t>(number);
}

int32_t ReadSetting(const std::string& section, const std::string& key, int32_t defaultValue) {
  const std::string text = Settings().Read(section, key);
  if (text.empty()) return defaultValue;
  return ProfileNumber(text);
}

bool WriteSetting(const std::string& section, const std::string& key, int32_t value) {
  return Settings().Write(section, key, std::to_string(static_cast<uint32_t>(value)));
}

}  // namespace scale
