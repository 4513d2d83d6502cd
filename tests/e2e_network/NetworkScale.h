#pragma once
#include <string>

#include "e2e_network/PrivateNetwork.h"
#include "support/ChildProcess.h"

namespace scale::testing {

// A network scale simulator (scale-sim --printing-scale or --registrar) on
// the scales' side at that address, port 5001, its steps fed on stdin; it
// tells on stderr what comes and goes ("discovered by", "poll 0xA1").
struct NetworkScale {
  NetworkScale(const PrivateNetwork& network, const char* kind, const std::string& address);
  void Steps(const std::string& steps) { process.Write(steps + "\n"); }
  ChildProcess process;
  bool listening = false;
};

}  // namespace scale::testing
