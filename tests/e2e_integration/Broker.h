#pragma once
#include <csignal>
#include <fstream>
#include <functional>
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
  // In a folder of its own, on a free port.
  explicit Broker(const std::string& extra) : Broker(std::make_unique<TempDir>(), extra) {}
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
  pid_t Pid() const { return process_ ? process_->Pid() : -1; }
  // Freezes it and lets it go on: its connections stay open, nothing is
  // answered meanwhile.
  void Pause() { if (process_) kill(process_->Pid(), SIGSTOP); }
  void Resume() { if (process_) kill(process_->Pid(), SIGCONT); }
  // What the broker wrote on stderr, its log.
  std::string Log() { return process_ ? process_->Stderr() : ""; }

 private:
  Broker(std::unique_ptr<TempDir> own, const std::string& extra)
      : Broker(*own, FreeLoopbackPort(), extra) {
    own_ = std::move(own);
  }
  std::unique_ptr<TempDir> own_;
  int port_;
  std::string config_;
  std::unique_ptr<ChildProcess> process_;
};

// How many times `part` occurs in a text.
inline size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++count;
  return count;
}

// What the test's brokers allow: a collector's queue without bound.
inline const std::string Unbounded = "allow_anonymous true\nmax_queued_messages 0\n";

// mosquitto_sub on the test's broker, QoS 1 in a lasting session (the broker
// keeps what comes while it is away), keeping "topic payload" lines.
class Subscriber {
 public:
  Subscriber(int port, const std::string& topic, const std::string& id = "collector")
      : id_(id),
        process_({"/usr/bin/stdbuf", "-oL", "/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p",
                  std::to_string(port), "-t", topic, "-q", "1", "-v", "-d", "-c", "-i", id}) {}
  bool Subscribed() {
    return process_.WaitForLine("Client " + id_ + " received SUBACK", std::chrono::seconds(5));
  }
  // Takes what comes until `enough` holds; whether it did within the limit.
  bool WaitUntil(const std::function<bool()>& enough, std::chrono::milliseconds limit) {
    return WaitFor([&] {
      Take();
      return enough();
    }, limit, std::chrono::milliseconds(10));
  }
  void Take() {
    while (auto line = process_.ReadLine(std::chrono::milliseconds(1)))
      // Its own words (-d) start with "Client " or "Subscribed ".
      if (line->find(' ') != std::string::npos && line->rfind("Client ", 0) != 0 &&
          line->rfind("Subscribed ", 0) != 0)
        messages_.push_back(*line);
  }
  const std::vector<std::string>& Messages() const { return messages_; }
  // The payloads of the messages whose topic is `topic`.
  std::vector<std::string> Payloads(const std::string& topic) const {
    std::vector<std::string> payloads;
    for (const std::string& message : messages_)
      if (message.rfind(topic + " ", 0) == 0) payloads.push_back(message.substr(topic.size() + 1));
    return payloads;
  }

 private:
  std::string id_;
  ChildProcess process_;
  std::vector<std::string> messages_;
};

}  // namespace scale::testing
