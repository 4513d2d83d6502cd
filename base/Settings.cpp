/*
 * Keeps settings as text in one shared IniFile and converts numbers on the way in and out. Reads
 * and writes go through Settings(), which builds that object at first use; the functions that
 * choose a file or home point the same object at another path and preset. Numeric calls rest on
 * the text calls, and the overloads taking a table entry only unpack its section, key and default.
 */
#include "base/Settings.h"

#include <cctype>

#include "base/Cp1251.h"
#include "base/IniFile.h"
#include "base/ProgramFiles.h"

namespace scale {
namespace {

// Settings kept in the user's folder start from the ones beside the
// executable, where an administrator presets a shared installation.
std::string PresetFor(const std::string& executable, const std::string& path) {
  const std::string beside = WithExtension(executable, "ini");
  return path == beside ? "" : beside;
}

// An instance with a home folder is set up on its own: no preset.
std::string PresetOfThisProgram(const std::string& path) {
  return ProgramHome().empty() ? PresetFor(ExecutablePath(), path) : "";
}

// The settings file, computed from the executable at first use.
IniFile& Settings() {
  static const std::string path = SettingsFilePath();
  // Both statics are initialised once, in this order, so the path is ready when the file is built
  // from it. Later moves need SetPath.
  static IniFile file(path, PresetOfThisProgram(path));
  return file;
}

}  // namespace

std::string SettingsFileName() { return Settings().Path(); }

std::string SettingsPresetName() { return Settings().Preset(); }

void SetSettingsFileNameFor(const std::string& executable, const std::string& userFolder) {
  const std::string path = ProgramFilePath(executable, "ini", userFolder);
  Settings().SetPath(path, PresetFor(executable, path));
}

void SetSettingsFileName(const std::string& path, const std::string& preset) {
  Settings().SetPath(path, preset);
}

bool SetProgramHome(const std::string& folder, std::string* whyNot) {
  // The home must change first, because the preset chosen below depends on it. On failure the
  // settings stay where they were.
  if (!UseProgramHome(folder, whyNot)) return false;
  const std::string path = SettingsFilePath();
  Settings().SetPath(path, PresetOfThisProgram(path));
  return true;
}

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
  // Negating in unsigned arithmetic avoids signed overflow: "-5" becomes 4294967291, which the
  // cast turns into -5.
  if (negative) number = 0u - number;
  return static_cast<int32_t>(number);
}

int32_t ReadSetting(const std::string& section, const std::string& key, int32_t defaultValue) {
  const std::string text = Settings().Read(section, key);
  // Only empty text gives the default; a value such as "abc" goes on to ProfileNumber and reads as
  // 0.
  if (text.empty()) return defaultValue;
  return ProfileNumber(text);
}

std::string ReadTextSetting(const std::string& section, const std::string& key) {
  return Settings().Read(section, key);
}

bool WriteSetting(const std::string& section, const std::string& key, int32_t value) {
  // ProfileNumber reverses this on reading: 4294967295 is cast back to -1.
  return WriteTextSetting(section, key, std::to_string(static_cast<uint32_t>(value)));
}

bool WriteTextSetting(const std::string& section, const std::string& key, const std::string& value) {
  return Settings().Write(section, key, value);
}

int32_t ReadSetting(const NumberSetting& setting) {
  return ReadSetting(setting.Section, setting.Key, setting.Default);
}

bool WriteSetting(const NumberSetting& setting, int32_t value) {
  return WriteSetting(setting.Section, setting.Key, value);
}

std::string ReadTextSetting(const TextSetting& setting) {
  return ReadTextSetting(setting.Section, setting.Key);
}

// An empty value counts as not stored, matching the test by which ReadSetting falls back to its
// default.
bool SettingStored(const NumberSetting& setting) {
  return !ReadTextSetting(setting.Section, setting.Key).empty();
}

}  // namespace scale
