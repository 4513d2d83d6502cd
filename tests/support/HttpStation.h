#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/RawHttp.h"
#include "support/Station.h"

namespace scale::testing {

// The display headless on a simulated scale, with the JSON interface on a free loopback port and a
// trace of the exchange with the scale. Start it inside a private network.
class HttpStation {
 public:
  // A polled scale by default, whose steps the test writes to its stdin.
  explicit HttpStation(const std::vector<std::string>& simArgs = {"--protocol", "1", "--stdin"},
                       int protocol = 1);
  // A key of section Integration, before Start.
  void Set(const std::string& key, const std::string& value) const;
  // Starts the display (again, after it stopped); true once it shows
  // `shown` and the interface listens.
  bool Start(const std::string& shown = "0,000 kg");
  ChildProcess& Display() { return *display_; }
  SimulatedScale& Scale() { return scale_; }
  const Station& Files() const { return station_; }
  int Port() const { return port_; }
  std::string TraceFile() const { return station_.Directory() + "/trace.txt"; }
  // A load put on and settled; true once the display shows `shown`
  // ("1,500 kg"), waiting `settled` more so that it counts as stable.
  bool Put(const std::string& kilograms, const std::string& shown,
           std::chrono::milliseconds settled = std::chrono::milliseconds(600));
  // The lines of the trace that hold `part` (e.g. "COM > 0D", the tare).
  std::vector<std::string> TraceLinesWith(const std::string& part) const;

 private:
  SimulatedScale scale_;
  Station station_;
  int port_;
  std::unique_ptr<ChildProcess> display_;
};

}  // namespace scale::testing
