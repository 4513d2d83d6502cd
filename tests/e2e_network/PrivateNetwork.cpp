#include "e2e_network/PrivateNetwork.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "support/ChildProcess.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

std::string IpTool() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (std::filesystem::exists(path)) return path;
  return "";
}

// Runs `ip` with the arguments; the problem, or empty on success.
std::string Ip(const std::vector<std::string>& args) {
  const std::string tool = IpTool();
  if (tool.empty()) return "the ip tool is not installed";
  std::vector<std::string> argv{tool};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess ip(argv);
  const int status = ip.Wait(10s);
  if (status == 0) return "";
  std::string command = "ip";
  for (const std::string& arg : args) command += " " + arg;
  return command + ": " + ip.Stderr();
}

}  // namespace

std::optional<PrivateNetwork> PrivateNetwork::Make(const std::vector<std::string>& scaleAddresses,
                                                   std::string& whyNot) {
  static std::atomic<int> made{0};
  // Names of at most 15 characters, unique to this process and network.
  const std::string id = "sd" + std::to_string(getpid()) + "n" + std::to_string(made++);
  PrivateNetwork network(id);
  const std::string displayEnd = network.veth_, scaleEnd = id + "v1";

  // The pair is made inside the two namespaces: made here and moved, it
  // would show for a moment in this one, which other tests share and find
  // private only while it holds nothing but the loopback.
  std::vector<std::vector<std::string>> steps{
      {"netns", "add", network.display_},
      {"netns", "add", network.scales_},
      {"-n", network.display_, "link", "add", displayEnd, "type", "veth", "peer", "name", scaleEnd,
       "netns", network.scales_},
      {"-n", network.display_, "addr", "add", "10.77.0.1/24", "dev", displayEnd},
      {"-n", network.scales_, "addr", "add", "10.77.0.2/24", "dev", scaleEnd},
  };
  for (const std::string& address : scaleAddresses)
    steps.push_back({"-n", network.scales_, "addr", "add", address + "/24", "dev", scaleEnd});
  for (const std::string& side : {network.display_, network.scales_})
    steps.push_back({"-n", side, "link", "set", "lo", "up"});
  steps.push_back({"-n", network.display_, "link", "set", displayEnd, "up"});
  steps.push_back({"-n", network.scales_, "link", "set", scaleEnd, "up"});
  // A broadcast to 255.255.255.255 takes the default route: the veth.
  steps.push_back({"-n", network.display_, "route", "add", "default", "dev", displayEnd});
  steps.push_back({"-n", network.scales_, "route", "add", "default", "dev", scaleEnd});
  for (const auto& step : steps) {
    whyNot = Ip(step);
    if (!whyNot.empty()) return std::nullopt;  // the destructor removes what was made
  }
  return network;
}

PrivateNetwork::PrivateNetwork(PrivateNetwork&& other) noexcept
    : display_(std::move(other.display_)),
      scales_(std::move(other.scales_)),
      veth_(std::move(other.veth_)) {
  other.display_.clear();
  other.scales_.clear();
  other.veth_.clear();
}

PrivateNetwork::~PrivateNetwork() {
  // Deleting a namespace removes the veth end in it, and with it the pair.
  for (const std::string& side : {display_, scales_})
    if (!side.empty()) Ip({"netns", "del", side});
}

std::vector<std::string> PrivateNetwork::OnDisplaySide(const std::vector<std::string>& argv) const {
  std::vector<std::string> command{IpTool(), "netns", "exec", display_};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

std::vector<std::string> PrivateNetwork::OnScaleSide(const std::vector<std::string>& argv) const {
  std::vector<std::string> command{IpTool(), "netns", "exec", scales_};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

std::string PrivateNetwork::ScaleSideFile() const { return "/var/run/netns/" + scales_; }

}  // namespace scale::testing
