// Discovery of network scales: ten simulated printing scales (scale-sim
// --printing-scale --bind 10.77.0.2 ... 10.77.0.11) on the far side of a
// veth pair between two network namespaces of the benchmark's own, and on
// the near side, in a process of its own each time:
//   the floor:  a bare UDP socket broadcasts the discovery request and
//               waits until ten scales have answered;
//   the engine: the real station (in this process, with a front end that
//               notes the scale lists it is handed) is switched on with
//               Ethernet as its port, which broadcasts the request; the
//               time until it hands over a list of ten scales.
//   discovery_bench [--samples N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/Settings.h"
#include "e2e_network/PrivateNetwork.h"
#include "engine/network/Packets.h"
#include "links/SerialLink.h"
#include "station/Station.h"
#include "support/Bench.h"
#include "support/ChildProcess.h"

namespace {

using namespace bench;
using namespace std::chrono_literals;

constexpr int Scales = 10;
constexpr uint16_t Port = 5001;

// The engine's front end without a window: notes when each list came.
class ListWatch : public scale::FrontEnd {
 public:
  void ShowReading(const scale::Reading&) override {}
  void SetCaption(scale::Control, const std::string&) override {}
  void ShowStatus(uint8_t) override {}
  void ShowScaleButtons(bool) override {}
  void ShowNetControls(bool) override {}
  void FitPanelFont() override {}
  void ShowPopupWeight(const std::string&, int32_t, int32_t) override {}
  void SetScaleList(const std::vector<std::string>& items) override {
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(mutex_);
    if (items.size() >= Scales && !full_) full_ = now;
    changed_.notify_all();
  }
  void SelectScaleListItem(int32_t) override {}
  void MoveFocusOut() override {}
  void ShowMessage(const std::string& caption, const std::string& text,
                   const std::string& detail) override {
    Note("message: %s: %s (%s)", caption.c_str(), text.c_str(), detail.c_str());
  }
  void ShowConnection(bool) override {}

  bool WaitFull(Clock::time_point& when, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return full_.has_value(); })) return false;
    when = *full_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> full_;
};

double BareDiscovery() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(Port);
  to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  const auto request = scale::BuildDiscoveryRequest();
  const Clock::time_point start = Clock::now();
  if (sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
    Fail("sendto: %s", std::strerror(errno));
  std::set<uint32_t> answered;
  const auto end = start + 5s;
  while (answered.size() < Scales && Clock::now() < end) {
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, 100) <= 0) continue;
    uint8_t buffer[512];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t got = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    const auto kind = got > 0 ? scale::PacketKind(buffer, static_cast<size_t>(got)) : std::nullopt;
    if (kind == scale::KindScaleAnswer) answered.insert(from.sin_addr.s_addr);
  }
  const double elapsed = Ms(Clock::now() - start);
  close(fd);
  if (answered.size() < Scales) Fail("only %zu scales answered the bare request", answered.size());
  return elapsed;
}

double EngineDiscovery() {
  TempFolder home;
  std::string whyNot;
  if (!scale::SetProgramHome(home.Path(), &whyNot)) Fail("home folder: %s", whyNot.c_str());
  scale::WriteSetting("Base", "COM_Port", scale::EthernetPortNo);
  scale::WriteSetting("Base", "IP_Port", Port);
  ListWatch watch;
  double elapsed = -1;
  {
    scale::Station station(watch);
    station.Start();
    const Clock::time_point start = Clock::now();
    station.ToggleConnection();  // switched on: the request goes out
    Clock::time_point full;
    if (watch.WaitFull(full, 10s)) elapsed = Ms(full - start);
    station.Stop();
  }
  if (elapsed < 0) Fail("the engine never listed %d scales", Scales);
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && !std::strcmp(argv[1], "--inside")) {
    // On the display's side of the network.
    const double bare = BareDiscovery();
    const double engine = EngineDiscovery();
    std::printf("SAMPLE %.6f %.6f\n", bare, engine);
    return 0;
  }
  int samples = 5;
  for (int i = 1; i + 1 < argc; i += 2)
    if (!std::strcmp(argv[i], "--samples")) samples = std::atoi(argv[i + 1]);

  std::vector<std::string> addresses;
  for (int last = 3; last < 2 + Scales; ++last) addresses.push_back("10.77.0." + std::to_string(last));
  std::string whyNot;
  auto network = scale::testing::PrivateNetwork::Make(addresses, whyNot);
  if (!network) Fail("private network: %s", whyNot.c_str());
  addresses.insert(addresses.begin(), "10.77.0.2");
  std::vector<std::unique_ptr<scale::testing::ChildProcess>> sims;
  for (const std::string& address : addresses) {
    sims.push_back(std::make_unique<scale::testing::ChildProcess>(network->OnScaleSide(
        {BuildDir() + "/scale-sim", "--printing-scale", "--bind", address, "--port",
         std::to_string(Port)})));
    const auto line = sims.back()->ReadLine(5s);
    if (!line || *line != address + ":" + std::to_string(Port))
      Fail("scale-sim on %s: %s", address.c_str(), sims.back()->Stderr().c_str());
  }
  Note("load before: %s", LoadAverage().c_str());
  std::vector<double> bare, engine;
  for (int sample = 0; sample < samples; ++sample) {
    scale::testing::ChildProcess inside(network->OnDisplaySide({BuildDir() + "/discovery_bench", "--inside"}));
    const auto line = inside.ReadLine(30s);
    double floorMs = 0, engineMs = 0;
    if (!line || std::sscanf(line->c_str(), "SAMPLE %lf %lf", &floorMs, &engineMs) != 2)
      Fail("inside: %s", inside.Stderr().c_str());
    inside.Wait(10s);
    bare.push_back(floorMs);
    engine.push_back(engineMs);
    Note("sample %d: bare %.2f ms, engine %.2f ms", sample + 1, floorMs, engineMs);
  }
  Note("load after: %s", LoadAverage().c_str());
  Result("discovery.engine_ms", Median(engine));
  Result("discovery.floor_ms", Median(bare));
  return 0;
}
