#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/scale-sim/Script.h"

namespace scale::sim {

enum class ScaleKind { Serial, PrintingScale, Registrar };

struct Options {
  ScaleKind kind = ScaleKind::Serial;
  int protocol = 0;            // 1..4 for a serial scale
  std::string device;          // empty: a new pseudo-terminal
  std::string link;            // symlink made to the port, e.g. build/COM1
  in_addr bind{htonl(INADDR_ANY)};
  uint16_t port = 5001;
  std::vector<Step> script;
  bool readStdin = false;
  int intervalMs = 0;          // 0: the kind's own pace
  bool verbose = false;
  bool help = false;
};

// The command line; on a mistake, nothing and the error.
std::optional<Options> ParseOptions(int argc, const char* const* argv, std::string& error);
const char* HelpText();

}  // namespace scale::sim
