/*
 * Works out where the settings file and the log live and returns their paths; it makes folders as
 * needed but opens neither file. SettingsFilePath and LogFilePath follow the same path: a home
 * folder, if there is one, decides alone, otherwise ProgramFilePath weighs the executable's folder
 * against the user's. The chosen home is shared state behind a mutex, and the executable's path is
 * fixed at its first use.
 */
#include "base/ProgramFiles.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

namespace scale {
namespace {

constexpr const char* ProgramName = "scale-display";

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates the folder and any missing parents; true when it exists afterwards.
bool MakeFolders(const std::string& folder) {
  // The search starts at 1 so that the leading slash of an absolute path is not taken for a
  // parent. For "/a/b/c" it makes "/a" and "/a/b", then the whole path below. The mkdir results
  // are ignored since existing folders fail too; the stat at the end decides.
  for (size_t slash = folder.find('/', 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1))
    mkdir(folder.substr(0, slash).c_str(), 0755);
  mkdir(folder.c_str(), 0755);
  struct stat info;
  return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::mutex homeMutex;
std::string chosenHome;  // by UseProgramHome; "" leaves it to the environment

// Normalising "/srv/a/" leaves an empty last component, so the parent path is taken to get
// "/srv/a"; "/" has no relative part and stays whole. If no absolute path can be formed, the
// folder comes back as given.
std::string Absolute(const std::string& folder) {
  std::error_code ignored;
  std::filesystem::path absolute = std::filesystem::absolute(folder, ignored);
  if (absolute.empty()) return folder;
  absolute = absolute.lexically_normal();
  if (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();
  return absolute.string();
}

// The file of that extension in the home folder, making the folder first.
std::string HomeFile(const std::string& home, const std::string& extension) {
  MakeFolders(home);
  return home + "/" + ProgramName + "." + extension;
}

}  // namespace

std::string ProgramHome() {
  {
    std::lock_guard lock(homeMutex);
    if (!chosenHome.empty()) return chosenHome;
  }
  const char* variable = std::getenv("SCALE_DISPLAY_HOME");
  if (!variable || variable[0] == '\0') return "";
  return Absolute(variable);
}

bool UseProgramHome(const std::string& folder, std::string* whyNot) {
  // Made absolute once, here, so a later change of working folder does not move a chosen home.
  const std::string home = folder.empty() ? "" : Absolute(folder);
  if (!home.empty() && !MakeFolders(home)) {
    if (whyNot) {
      struct stat info;
      // MakeFolders has already failed, so whatever stat finds is not a folder. Otherwise mkdir is
      // repeated for its errno, which MakeFolders does not pass on.
      if (stat(home.c_str(), &info) == 0)
        *whyNot = home + " is not a folder";
      else
        *whyNot = "cannot make the folder " + home + ": " +
                  std::strerror(mkdir(home.c_str(), 0755) == 0 ? 0 : errno);
    }
    return false;
  }
  std::lock_guard lock(homeMutex);
  chosenHome = home;
  return true;
}

std::string ExecutablePath() {
  // Read once: after an upgrade or a rebuild replaces the file, the link
  // names ".../scale-display (deleted)", and the program's files would move.
  static const std::string path = [] {
    std::vector<char> buffer(4096);
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink cuts a long path silently, so a full buffer counts as failure.
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size())
      return std::string(ProgramName);
    return std::string(buffer.data(), static_cast<size_t>(length));
  }();
  return path;
}

std::string WithExtension(const std::string& path, const std::string& extension) {
  const size_t nameStart = path.rfind('/') + 1;  // npos + 1 is 0
  // A dot in a folder name lies before nameStart: "/opt/v1.2/scale" has its dot at 7 and its name
  // at 10, so the extension is appended.
  const size_t dot = path.rfind('.');
  // A dot that starts the name marks a hidden file, not an extension.
  if (dot != std::string::npos && dot > nameStart) return path.substr(0, dot + 1) + extension;
  return path + "." + extension;
}

std::string UserFolder(const char* xdgVariable, const char* homeSubfolder) {
  const char* xdg = std::getenv(xdgVariable);
  if (xdg && xdg[0] == '/') return xdg;
  std::string home;
  if (const char* variable = std::getenv("HOME"); variable && variable[0] != '\0') {
    home = variable;
  } else {
    passwd entry;
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // A user without an entry gives 0 with found null, so both are checked. The strings of the
    // entry lie in buffer, hence the copy into home.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
      home = found->pw_dir;
  }
  if (home.empty()) return "";
  return home + "/" + homeSubfolder;
}

std::string ProgramFilePath(const std::string& executable, const std::string& extension,
                            const std::string& userFolder) {
  const std::string beside = WithExtension(executable, extension);
  if (access(FolderOf(beside).c_str(), W_OK) == 0 || userFolder.empty()) return beside;
  const std::string folder = userFolder + "/" + ProgramName;
  if (!MakeFolders(folder)) return beside;
  return folder + "/" + ProgramName + "." + extension;
}

std::string SettingsFilePath() {
  if (const std::string home = ProgramHome(); !home.empty()) return HomeFile(home, "ini");
  return ProgramFilePath(ExecutablePath(), "ini", UserFolder("XDG_CONFIG_HOME", ".config"));
}

std::string LogFilePath() {
  if (const std::string home = ProgramHome(); !home.empty()) return HomeFile(home, "txt");
  return ProgramFilePath(ExecutablePath(), "txt", UserFolder("XDG_DATA_HOME", ".local/share"));
}

}  // namespace scale
