/*
 * Builds an installation of the program in a temporary folder and starts it or a scale simulator
 * as child processes. A Station copies the program, writes its settings file and keeps its COM
 * ports as symbolic links in that folder. A SimulatedScale starts the simulator and learns its
 * device path from the first line printed. UseScale joins the two through the settings and the
 * COM7 link, and UnplugScale turns that link away again.
 */
#include "support/Station.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/IniFile.h"
#include "base/Settings.h"
#include "support/WaitFor.h"

namespace scale::testing {

// The window's module goes with the program, as into any folder a user
// copies it to; a build without a window has none.
Station::Station() {
  std::filesystem::copy_file(std::string(SCALE_BUILD_DIR) + "/scale-display", Executable());
  const std::string window = std::string(SCALE_BUILD_DIR) + "/" SCALE_WINDOW_MODULE;
  // A plain if, not a preprocessor one: SCALE_WINDOW_MODULE must be defined as a string literal
  // even in a build without a window.
  if (SCALE_WINDOW) std::filesystem::copy_file(window, dir_.File(SCALE_WINDOW_MODULE));
}

void Station::Set(const std::string& key, int value) const {
  // WriteSetting takes no file name, so the current one is switched to the station's file for this
  // write and then put back for the test's own process.
  const std::string previous = SettingsFileName();
  SetSettingsFileName(SettingsFile());
  WriteSetting("Base", key, value);
  SetSettingsFileName(previous);
}

void Station::SetText(const std::string& section, const std::string& key,
                      const std::string& value) const {
  IniFile(SettingsFile()).Write(section, key, value);
}

void Station::PointPortAt(int port, const std::string& device) const {
  const std::string link = dir_.File("COM" + std::to_string(port));
  // create_symlink fails when the name exists, so the old link goes first; remove takes the link
  // and not its device, and does not mind when there is none.
  std::filesystem::remove(link);
  std::filesystem::create_symlink(device, link);
}

ChildProcess Station::Start(const std::vector<std::string>& extraArgs,
                            const std::vector<std::string>& extraEnvironment) const {
  std::vector<std::string> argv{Executable(), "--headless"};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  // A locale of the caller's takes the place of the Russian one.
  std::vector<std::string> environment;
  if (std::none_of(extraEnvironment.begin(), extraEnvironment.end(),
                   [](const std::string& entry) { return entry.rfind("LC_ALL=", 0) == 0; }))
    environment.push_back("LC_ALL=ru_RU.UTF-8");
  environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
  return ChildProcess(argv, environment);
}

ChildProcess Station::StartWindow(const std::string& display,
                                  const std::vector<std::string>& extraArgs) const {
  std::vector<std::string> argv{Executable()};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  return ChildProcess(argv, {"LC_ALL=ru_RU.UTF-8", "DISPLAY=" + display});
}

std::vector<std::string> SimCommand(const std::vector<std::string>& args) {
  // Only puts the command line together; the process starts when a ChildProcess is made from it.
  std::vector<std::string> argv{std::string(SCALE_BUILD_DIR) + "/scale-sim"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

bool WaitForSteps(ChildProcess& sim, size_t count, std::chrono::milliseconds limit) {
  return WaitFor([&] {
    // Counts over all the error output each time, so the count is a total since the simulator
    // started: to wait for one more step after two, ask for 3.
    const std::string said = sim.Stderr();
    size_t applied = 0;
    for (size_t at = said.find("step applied"); at != std::string::npos;
         at = said.find("step applied", at + 1))
      ++applied;
    return applied >= count;
  }, limit, std::chrono::milliseconds(10));
}

SimulatedScale::SimulatedScale(const std::vector<std::string>& args) : process(SimCommand(args)) {
  // The process is already running here, started by the initializer; without a line within 5
  // seconds the path stays empty.
  if (auto line = process.ReadLine(std::chrono::seconds(5))) path = *line;
}

void UseScale(const Station& station, const SimulatedScale& scale, int savedProtocol) {
  // The number must match the link made below and the one UnplugScale replaces.
  station.Set("COM_Port", 7);
  station.Set("COM_Protocol", savedProtocol);
  station.PointPortAt(7, scale.path);
}

// A symbolic link may point at a name that does not exist; opening the port then fails as for an
// absent device.
void UnplugScale(const Station& station) { station.PointPortAt(7, station.Directory() + "/unplugged"); }

}  // namespace scale::testing
