/*
 * Reads the kernel's interface table and turns each name other than lo into part of a reason to
 * skip.
 */
#include "support/IsolatedNetwork.h"

#include <fstream>

namespace scale::testing {

std::string ReachableNetworkReason() {
  // The interfaces of this process's own network namespace.
  std::ifstream devices("/proc/self/net/dev");
  std::string line;
  std::string others;
  while (std::getline(devices, line)) {
    const size_t colon = line.find(':');
    // The table's heading lines hold no colon.
    if (colon == std::string::npos) continue;
    // Names are padded on the left: "    lo: 0" has start 4 and colon 6, which gives "lo".
    const size_t start = line.find_first_not_of(' ');
    const std::string name = line.substr(start, colon - start);
    if (name != "lo") others += (others.empty() ? "" : ", ") + name;
  }
  if (others.empty()) return "";
  return "not in a private network namespace (interfaces " + others +
         "); run the tests through ./test";
}

}  // namespace scale::testing
