#pragma once
#include <string>

namespace scale {

// Why a link could not be opened: the device, the step that failed and its errno.
struct LinkFailure {
  std::string Device;  // "/dev/ttyUSB0", or for the network "UDP 5001"
  std::string Step;    // the call that failed: "open", "flock", "tcsetattr", "socket", "bind", ...
  int Error = 0;       // errno of that step; 0 when no call failed (a line setting not kept, no device for the number)
};

// One or two short sentences in Russian for the user: the device, the cause in plain words
// (with strerror's text and the step in brackets), and the remedy where one is known.
std::string DescribeLinkFailure(const LinkFailure& failure);

}  // namespace scale
