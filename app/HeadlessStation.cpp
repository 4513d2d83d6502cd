#include "app/HeadlessStation.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "app/HeadlessFrontEnd.h"
#include "output/keyboard/ChooseKeyboardBackEnd.h"
#include "station/Station.h"

namespace scale {
namespace {

// SIGINT, SIGTERM and SIGHUP arrive on a descriptor; blocked before any
// thread starts, so every thread inherits the mask. A reader of the output
// that goes away is seen as EPIPE, not as SIGPIPE.
int BlockTerminationSignals() {
  signal(SIGPIPE, SIG_IGN);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signalfd(-1, &signals, SFD_CLOEXEC);
}

// What is left to print, for as long as the reader takes it (a second at most).
void FlushOutput(HeadlessFrontEnd& frontEnd) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (frontEnd.HasOutput() && std::chrono::steady_clock::now() < end) {
    pollfd output{frontEnd.OutputDescriptor(), POLLOUT, 0};
    if (poll(&output, 1, 100) > 0) frontEnd.WriteOutput();
  }
}

int MillisecondsUntil(std::chrono::steady_clock::time_point when) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      when - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Connects with the saved port and serves the scale until a termination
// signal arrives; the exit status.
int Serve(Station& station, HeadlessFrontEnd& frontEnd, int signalFd,
          std::chrono::milliseconds tickPeriod) {
  station.Start();
  // Only a display that types says which way the keys go, or that they cannot.
  if (station.EmulKey() != 0) StartKeyboardEmulation();
  if (!station.PortFound()) {
    std::fprintf(stderr, "scale-display: no serial port and no network link found\n");
    return 1;
  }
  // The automatic connection of the first start-up tick, without its wait.
  station.Tick();
  frontEnd.RunPending();
  if (!station.Connected()) return 1;

  auto nextTick = std::chrono::steady_clock::now() + tickPeriod;
  for (;;) {
    const short outputWanted = frontEnd.HasOutput() ? POLLOUT : 0;
    pollfd waits[] = {{frontEnd.WakeDescriptor(), POLLIN, 0},
                      {signalFd, POLLIN, 0},
                      {frontEnd.OutputDescriptor(), outputWanted, 0}};
    poll(waits, 3, MillisecondsUntil(nextTick));
    if (waits[1].revents & POLLIN) return 0;
    if (waits[0].revents & POLLIN) frontEnd.RunPending();
    if (waits[2].revents & (POLLOUT | POLLERR)) frontEnd.WriteOutput();
    if (MillisecondsUntil(nextTick) == 0) {
      station.Tick();
      nextTick += tickPeriod;
    }
  }
}

}  // namespace

int RunHeadless(std::chrono::milliseconds tickPeriod) {
  const int signalFd = BlockTerminationSignals();
  HeadlessFrontEnd frontEnd(STDOUT_FILENO);
  int status = 1;
  {
    Station station(frontEnd);
    status = Serve(station, frontEnd, signalFd, tickPeriod);
    station.Stop();
  }
  frontEnd.RunPending();
  FlushOutput(frontEnd);
  if (signalFd >= 0) close(signalFd);
  return status;
}

}  // namespace scale
