#pragma once
#include <string>

namespace scale {

// Where the program keeps its settings file and its weighing log: beside the
// executable, named after it; when that folder is not writable (a system-wide
// install), in the user's own folder for such files. The settings beside
// such an install are then a preset for the user's (see Settings.h).
//
// An instance given a home folder of its own (one display per scale on one
// PC) keeps both there instead, as scale-display.ini and scale-display.txt,
// without a preset; the COM<n> links beside its settings are then there too.

// Full path of the running executable, as it was at the first call (the
// program makes one at start).
std::string ExecutablePath();

// The path with the extension of its last component replaced by the given
// one, or the extension added when it has none:
// /opt/scale/scale-display + ini gives /opt/scale/scale-display.ini.
std::string WithExtension(const std::string& path, const std::string& extension);

// $<xdgVariable> when it holds an absolute path, else $HOME/<homeSubfolder>
// (the home folder of the user's account when HOME is unset).
std::string UserFolder(const char* xdgVariable, const char* homeSubfolder);

// The executable's path with the extension when its folder is writable;
// otherwise <userFolder>/scale-display/scale-display.<extension>, creating
// that folder.
std::string ProgramFilePath(const std::string& executable, const std::string& extension,
                            const std::string& userFolder);

// The instance's home folder, absolute: the one UseProgramHome chose, else
// $SCALE_DISPLAY_HOME when set and not empty (relative to the working
// folder); "" when there is none.
std::string ProgramHome();
// Chooses the home folder, creating it and its parents when missing; ""
// gives the choice back to $SCALE_DISPLAY_HOME. False, with the reason in
// whyNot, when the folder cannot be made; the choice is then unchanged.
// Settings.h's SetProgramHome also moves the settings file there.
bool UseProgramHome(const std::string& folder, std::string* whyNot = nullptr);

// The rule above for this executable: "ini" and $XDG_CONFIG_HOME (~/.config)
// for the settings, "txt" and $XDG_DATA_HOME (~/.local/share) for the log;
// <home>/scale-display.ini and .txt with a home folder, which is created
// when missing.
std::string SettingsFilePath();
std::string LogFilePath();

}  // namespace scale
