/*
 * Joins a simulated scale, a station's settings and the display program into one setup. The
 * constructor writes the settings, Start launches the display and waits until it is ready, and Put
 * needs that running display to confirm each new load.
 */
#include "support/HttpStation.h"

#include <fstream>
#include <thread>

#include "support/WaitFor.h"

namespace scale::testing {

using namespace std::chrono_literals;

HttpStation::HttpStation(const std::vector<std::string>& simArgs, int protocol)
    : scale_(simArgs), port_(FreeLoopbackPort()) {
  UseScale(station_, scale_, protocol);
  Set("Http_On", "1");
  Set("Http_Port", std::to_string(port_));
}

void HttpStation::Set(const std::string& key, const std::string& value) const {
  station_.SetText("Integration", key, value);
}

bool HttpStation::Start(const std::string& shown) {
  if (scale_.path.empty()) return false;
  // Ends the old display before the new one starts. Assignment alone would start the new one
  // first, while the old still held the port.
  display_.reset();
  display_ = std::make_unique<ChildProcess>(station_.Start({"--trace", TraceFile()}));
  // The shown weight and the listening port are separate signs of readiness, so both are awaited.
  return display_->WaitForLine("Panel_Scale\t" + shown, 10s) &&
         WaitFor([this] { return ListeningOnLoopback(port_); }, 5s, 20ms);
}

bool HttpStation::Put(const std::string& kilograms, const std::string& shown,
                      std::chrono::milliseconds settled) {
  scale_.process.Write("weight " + kilograms + "\n");
  // Reading goes on after the last line taken, so a match from an earlier wait does not count
  // again.
  if (!display_->WaitForLine("Panel_Scale\t" + shown, 5s)) return false;
  std::this_thread::sleep_for(settled);
  return true;
}

std::vector<std::string> HttpStation::TraceLinesWith(const std::string& part) const {
  std::vector<std::string> lines;
  // Opened anew at each call to include what the display has added since.
  std::ifstream in(TraceFile());
  for (std::string line; std::getline(in, line);)
    if (line.find(part) != std::string::npos) lines.push_back(line);
  return lines;
}

}  // namespace scale::testing
