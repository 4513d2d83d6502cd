#pragma once
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/EngineState.h"

namespace scale::testing {

// A copy of scale-display and its window's module in a folder of its own,
// with its settings file beside it, as a user installs it.
class Station {
 public:
  Station();
  const std::string& Directory() const { return dir_.Path(); }
  std::string Executable() const { return dir_.File("scale-display"); }
  std::string SettingsFile() const { return dir_.File("scale-display.ini"); }
  std::string LogFile() const { return dir_.File("scale-display.txt"); }
  // Writes a key of section Base into the station's settings file.
  void Set(const std::string& key, int value) const;
  // Writes a key of any section, as text.
  void SetText(const std::string& section, const std::string& key, const std::string& value) const;
  // Makes COM<port> in the station's folder point at a device, in place of
  // what it pointed at before.
  void PointPortAt(int port, const std::string& device) const;
  // Starts it headless under a Russian locale, unless the extra environment
  // names LC_ALL.
  ChildProcess Start(const std::vector<std::string>& extraArgs = {},
                     const std::vector<std::string>& extraEnvironment = {}) const;
  // Starts it with its window on that X display, under a Russian locale.
  ChildProcess StartWindow(const std::string& display,
                           const std::vector<std::string>& extraArgs = {}) const;

 private:
  TempDir dir_;
};

// scale-sim from the build, started with the given arguments.
std::vector<std::string> SimCommand(const std::vector<std::string>& args);

// Waits until a simulator started with --verbose has applied that many
// steps in all; whether it has within the limit.
bool WaitForSteps(ChildProcess& sim, size_t count,
                  std::chrono::milliseconds limit = std::chrono::seconds(3));

// A simulated serial scale on a new pseudo-terminal; its path is the first
// line it prints (empty when it printed none).
struct SimulatedScale {
  explicit SimulatedScale(const std::vector<std::string>& args);
  ChildProcess process;
  std::string path;
};

// Points the station's COM7 at the scale, with the protocol saved last.
void UseScale(const Station& station, const SimulatedScale& scale, int savedProtocol = 1);

// The scale on COM7 is unplugged: the port points at a device that never
// appears. A link left on the ended scale's pseudo-terminal would reach the
// next one that takes its number, another test's, and steal its answers.
void UnplugScale(const Station& station);

}  // namespace scale::testing
