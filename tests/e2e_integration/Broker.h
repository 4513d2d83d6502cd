#pragma once
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/EngineState.h"
#include "support/RawHttp.h"
#include "support/WaitFor.h"

namespace scale::testing {

// A broker of the test's own on loopback, with its database in a folder, so
// that its clients' sessions outlive a restart. Extra lines go into its
// configuration after the listener's.
class Broker {
 public:
  explicit Broker(const TempDir& dir, int port = FreeLoopbackPort(), const std::string& extra = "")
      : port_(port), config_(dir.File("mosquitto.conf")) {
    std::ofstream(config_) << "listener " << port_ << " 127.0.0.1\n"
                           << (extra.empty() ? "allow_anonymous true\n" : extra)
                           << "persistence true\npersistence_location " << dir.Path() << "/\n"
                           << "user root\n";
  }
  bool Start() {
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/sbin/mosquitto", "-c", config_});
    return WaitFor([this] { return ListeningOnLoopback(port_); }, std::chrono::seconds(10),
                   std::chrono::milliseconds(50));
  }
  void Stop() {
    if (process_) process_->Stop(SIGTERM, std::chrono::seconds(10));
    process_.reset();
  }
  int Port() const { return port_; }
  // What the broker wrote on stderr, its log.
  std::string Log() { return process_ ? process_->Stderr() : ""; }

 private:
  int port_;
  std::string config_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace scale::testing
