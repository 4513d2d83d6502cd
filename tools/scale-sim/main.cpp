// scale-sim: the scale end of the wire, for tests, demonstrations and trying
// the display without a scale. See HelpText() in Options.cpp.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <memory>
#include <string>

#include "links/NetLink.h"
#include "tools/scale-sim/Discovery.h"
#include "tools/scale-sim/Log.h"
#include "tools/scale-sim/NetScales.h"
#include "tools/scale-sim/Options.h"
#include "tools/scale-sim/RunLoop.h"
#include "tools/scale-sim/SerialScale.h"

using namespace scale::sim;

namespace {

// Points `link` at the port; an old symbolic link there is replaced, any
// other file is left alone.
bool LinkPort(const std::string& link, const std::string& port) {
  // lstat looks at the link itself, so a link whose target is gone is found and replaced too. Any
  // other file stays, and symlink then fails because the name is taken.
  struct stat info {};
  if (lstat(link.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) unlink(link.c_str());
  if (symlink(port.c_str(), link.c_str()) != 0) {
    Warn("cannot make %s a link to %s: %s", link.c_str(), port.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

std::unique_ptr<SimMode> SerialMode(const Options& options, ScaleState& scale) {
  std::string error;
  const std::optional<SerialEndpoint> endpoint =
      options.device.empty() ? OpenPseudoTerminal(error)
                             : OpenSerialDevice(options.device, options.protocol, error);
  if (!endpoint) {
    Warn("%s", error.c_str());
    return nullptr;
  }
  // An interval of 0 selects the default: 100 ms for protocol 4, 200 ms for the others.
  const int defaultMs = options.protocol == 4 ? 100 : 200;
  const auto interval = std::chrono::milliseconds(options.intervalMs ? options.intervalMs
                                                                     : defaultMs);
  // The link is made before the path is printed, so whoever waits for that line can already use
  // the link.
  if (!options.link.empty() && !LinkPort(options.link, endpoint->path)) return nullptr;
  std::printf("%s\n", endpoint->path.c_str());
  // Stdout into a pipe is buffered in full; without the flush a waiting reader would not see the
  // path while the simulator runs.
  std::fflush(stdout);
  return std::make_unique<SerialScale>(*endpoint, options.protocol, interval, scale);
}

// The first line of stdout: the address served, once the sockets are bound.
void PrintServed(const Options& options) {
  sockaddr_in served{};
  served.sin_family = AF_INET;
  served.sin_addr = options.bind;
  served.sin_port = htons(options.port);
  std::printf("%s\n", AddressText(served).c_str());
  std::fflush(stdout);
}

// Both network kinds open a discovery responder first. The printing scale runs on that alone,
// while the registrar also needs a listening TCP socket on the same address and port.
std::unique_ptr<SimMode> NetMode(const Options& options, ScaleState& scale) {
  const bool printing = options.kind == ScaleKind::PrintingScale;
  const auto deviceType =
      static_cast<uint16_t>(printing ? scale::DeviceTypePrinting : scale::DeviceTypeRegistrar);
  std::string error;
  std::optional<DiscoveryResponder> discovery =
      DiscoveryResponder::Open(options.bind, options.port, deviceType, error);
  if (!discovery) {
    Warn("%s", error.c_str());
    return nullptr;
  }
  if (printing) {
    PrintServed(options);
    return std::make_unique<PrintingScale>(std::move(*discovery), scale);
  }
  std::optional<OwnedFd> listener = BoundSocket(SOCK_STREAM, options.bind, options.port, error);
  if (!listener || listen(listener->Get(), 8) != 0) {
    // BoundSocket fills in the error, but a failed listen does not, so that case has its own text.
    Warn("%s", listener ? "cannot listen" : error.c_str());
    return nullptr;
  }
  PrintServed(options);
  return std::make_unique<Registrar>(std::move(*discovery), std::move(*listener), scale);
}

}  // namespace

int main(int argc, char** argv) {
  // A signal during the setup would otherwise end the process at once and could leave the link
  // behind.
  BlockStopSignals();
  std::string error;
  const std::optional<Options> options = ParseOptions(argc, argv, error);
  if (!options) {
    std::fprintf(stderr, "scale-sim: %s (see --help)\n", error.c_str());
    // Exit code 2 means bad options and 1 a mode that could not start; otherwise the run loop
    // decides.
    return 2;
  }
  if (options->help) {
    std::fputs(HelpText(), stdout);
    return 0;
  }
  SetVerbose(options->verbose);

  // Declared before mode, which keeps a reference to it: locals are destroyed in reverse order, so
  // the scale outlives the mode.
  ScaleState scale;
  std::unique_ptr<SimMode> mode;
  switch (options->kind) {
    case ScaleKind::Serial: mode = SerialMode(*options, scale); break;
    case ScaleKind::PrintingScale:
    case ScaleKind::Registrar: mode = NetMode(*options, scale); break;
  }
  if (!mode) return 1;
  StepQueue script;
  // Steps from the options are queued before the loop starts, so they come ahead of those read
  // from stdin.
  script.Append(options->script);
  const int status = RunSimulator(*mode, scale, script, options->readStdin);
  // A pseudo-terminal goes away with the mode, and a link left behind would point at nothing.
  if (!options->link.empty()) unlink(options->link.c_str());
  return status;
}
