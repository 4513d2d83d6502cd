#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/SettingKeys.h"

namespace scale {

// Path of the settings file: the executable's path with its extension
// replaced by (or, without one, extended with) "ini"; when that folder is not
// writable, $XDG_CONFIG_HOME/scale-display/scale-display.ini. In that case
// the file beside the executable, if an administrator left one, is the
// preset: it is read until the user's file exists, and the first write makes
// the user's file from it.
std::string SettingsFileName();
// The preset of the settings file; "" when it has none.
std::string SettingsPresetName();
// Points the settings where the rule above puts them for this executable and
// user folder (the program does so for itself at the first use).
void SetSettingsFileNameFor(const std::string& executable, const std::string& userFolder);
// Tests and tools point the settings at another file, with or without a preset.
void SetSettingsFileName(const std::string& path, const std::string& preset = "");

// Gives this instance a home folder of its own (see ProgramFiles.h), made
// when missing, and moves the settings to <folder>/scale-display.ini without
// a preset; "" gives the choice back to $SCALE_DISPLAY_HOME and the rule
// above. The log and the COM<n> links follow when they are placed at start,
// so call it before. False, with the reason in whyNot, when the folder
// cannot be made; nothing changes then.
bool SetProgramHome(const std::string& folder, std::string* whyNot = nullptr);

// The key's value as a signed 32-bit number; `defaultValue` when the file,
// the key or its value is missing or empty.
int32_t ReadSetting(const std::string& section, const std::string& key, int32_t defaultValue);
// The key's value as text, whole (a path may be long); "" when the file,
// the key or its value is missing.
std::string ReadTextSetting(const std::string& section, const std::string& key);
// Stores the value as unsigned decimal text (-1 as 4294967295); false when
// the file could not be written, which then keeps its old value.
bool WriteSetting(const std::string& section, const std::string& key, int32_t value);
// Stores the text as it is; false when the file could not be written.
bool WriteTextSetting(const std::string& section, const std::string& key, const std::string& value);

// The same for the keys of the table in SettingKeys.h.
int32_t ReadSetting(const NumberSetting& setting);
bool WriteSetting(const NumberSetting& setting, int32_t value);
std::string ReadTextSetting(const TextSetting& setting);
// Whether the file holds a value for the key: where a missing key means
// "never chosen", which its default cannot tell.
bool SettingStored(const NumberSetting& setting);

// A value read from a settings or log file is cut to this many characters.
inline constexpr size_t ProfileValueCharacters = 31;

// Converts a value text as ReadSetting does: the first 31 characters, blanks
// skipped, one optional sign, then decimal digits up to the first other
// character, wrapping around at 32 bits. Text without a number gives 0.
int32_t ProfileNumber(const std::string& text);

}  // namespace scale
