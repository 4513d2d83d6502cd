// scale-sim: the scale end of the wire, for tests, demonstrations and trying
// the display without a scale. See HelpText() in Options.cpp.
#include <cstdio>
#include <memory>
#include <string>

#include "tools/scale-sim/Log.h"
#include "tools/scale-sim/Options.h"
#include "tools/scale-sim/RunLoop.h"
#include "tools/scale-sim/SerialScale.h"

using namespace scale::sim;

namespace {

std::unique_ptr<SimMode> SerialMode(const Options& options, ScaleState& scale) {
  std::string error;
  const std::optional<SerialEndpoint> endpoint =
      options.device.empty() ? OpenPseudoTerminal(error)
                             : OpenSerialDevice(options.device, options.protocol, error);
  if (!endpoint) {
    Warn("%s", error.c_str());
    return nullptr;
  }
  const int defaultMs = options.protocol == 4 ? 100 : 200;
  const auto interval = std::chrono::milliseconds(options.intervalMs ? options.intervalMs
                                                                     : defaultMs);
  std::printf("%s\n", endpoint->path.c_str());
  std::fflush(stdout);
  return std::make_unique<SerialScale>(*endpoint, options.protocol, interval, scale);
}

}  // namespace

int main(int argc, char** argv) {
  BlockStopSignals();
  std::string error;
  const std::optional<Options> options = ParseOptions(argc, argv, error);
  if (!options) {
    std::fprintf(stderr, "scale-sim: %s (see --help)\n", error.c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(HelpText(), stdout);
    return 0;
  }
  SetVerbose(options->verbose);

  ScaleState scale;
  std::unique_ptr<SimMode> mode;
  switch (options->kind) {
    case ScaleKind::Serial: mode = SerialMode(*options, scale); break;
    case ScaleKind::PrintingScale:
    case ScaleKind::Registrar: Warn("network scales are not in this build yet"); break;
  }
  if (!mode) return 1;
  StepQueue script;
  script.Append(options->script);
  return RunSimulator(*mode, scale, script, options->readStdin);
}
