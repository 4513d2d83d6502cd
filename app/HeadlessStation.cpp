#include "app/HeadlessStation.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "app/HeadlessFrontEnd.h"
#include "engine/Connection.h"
#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "links/NetLink.h"
#include "links/SerialLink.h"
#include "output/KeyboardEmulation.h"
#include "output/Settings.h"
#include "output/WeighingLog.h"

namespace scale {
namespace {

// SIGINT and SIGTERM arrive on a descriptor; blocked before any thread
// starts, so every thread inherits the mask.
int BlockTerminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signalfd(-1, &signals, SFD_CLOEXEC);
}

void ConnectAutomatically() { SetConnection(true); }

// Stops the exchange thread, waits for it, and closes the links.
void StopExchange() {
  MainWindowFields& window = SlaceDlg();
  window.Connected = false;
  window.ExchangeThread.reset();
  ComClose();
  TcpClose();
  NetClose();
}

int MillisecondsUntil(std::chrono::steady_clock::time_point when) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      when - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Connects with the saved port and serves the scale until a termination
// signal arrives; the exit status.
int Serve(HeadlessFrontEnd& frontEnd, int signalFd, std::chrono::milliseconds tickPeriod) {
  MainWindowFields& window = SlaceDlg();
  window.ScaleListVisible = true;
  SetComOverrideFolder(std::filesystem::path(SettingsFileName()).parent_path().string());
  ReadStartupSettings();
  const PortList ports = ProbePorts();
  if (ports.Entries.empty()) {
    std::fprintf(stderr, "scale-display: no serial port and no network link found\n");
    return 1;
  }
  ChoosePort(ports, ports.Chosen);

  // The automatic connection of the first start-up tick, without its wait.
  window.UseSavedProtocol = true;
  Timer_StartComTick(true, ConnectAutomatically);
  frontEnd.RunPending();
  if (!window.Connected) return 1;

  auto nextTick = std::chrono::steady_clock::now() + tickPeriod;
  for (;;) {
    pollfd waits[] = {{frontEnd.WakeDescriptor(), POLLIN, 0}, {signalFd, POLLIN, 0}};
    poll(waits, 2, MillisecondsUntil(nextTick));
    if (waits[1].revents & POLLIN) return 0;
    if (waits[0].revents & POLLIN) frontEnd.RunPending();
    if (MillisecondsUntil(nextTick) == 0) {
      Timer_StartComTick(true, ConnectAutomatically);
      nextTick += tickPeriod;
    }
  }
}

}  // namespace

int RunHeadless(std::chrono::milliseconds tickPeriod) {
  const int signalFd = BlockTerminationSignals();
  HeadlessFrontEnd frontEnd(stdout);
  SetFrontEnd(&frontEnd);
  WeighingLog log;
  SetWeighingOutput(&log);
  StartKeyboardEmulation();

  const int status = Serve(frontEnd, signalFd, tickPeriod);

  StopExchange();
  frontEnd.RunPending();
  SetWeighingOutput(nullptr);
  SetFrontEnd(nullptr);
  if (signalFd >= 0) close(signalFd);
  return status;
}

}  // namespace scale
