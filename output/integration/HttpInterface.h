#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "output/integration/IntegrationHub.h"

namespace httplib {
class Server;
}

namespace scale {

// What the JSON interface asks of the rest of the display.
struct HttpActions {
  // Send the zero or the tare command; "" when sent, else why not.
  std::function<std::string()> zero;
  std::function<std::string()> tare;
  // The records of a log section after a number, oldest first.
  std::function<std::vector<RecordedWeighing>(const std::string& section, int32_t after)> weighings;
};

struct HttpOptions {
  std::string address = "127.0.0.1";
  int port = 8765;  // 0: one of the system's choice
  std::string token;  // when set, every request carries "Authorization: Bearer <token>"
  std::vector<std::string> origins;  // browser pages allowed to read; "*" any
};

// Whether the address is a loopback one (127.0.0.0/8, ::1, localhost).
bool LoopbackAddress(const std::string& address);

// The local JSON interface for web point-of-sale programs:
//   GET /weight             the current reading
//   GET /events             Server-Sent Events: "weight" and "weighing"
//   GET /weighings?section=S&after=N   the log's records after N
//   POST /zero, POST /tare  the zero and tare buttons
// Served by threads of its own; a request never reaches the exchange with
// the scale other than through the hub's copies and the command field.
class HttpInterface {
 public:
  HttpInterface(IntegrationHub& hub, HttpActions actions, HttpOptions options);
  ~HttpInterface();
  HttpInterface(const HttpInterface&) = delete;
  HttpInterface& operator=(const HttpInterface&) = delete;

  // Binds and starts serving; false, with the reason, when it cannot. An
  // address other than a loopback one needs a token.
  bool Start(std::string& whyNot);
  void Stop();
  int Port() const { return port_; }

  // Event streams served at once; one more is refused (503).
  static constexpr int MaxEventStreams = 16;

 private:
  void Routes();
  bool OriginAllowed(const std::string& origin) const;

  IntegrationHub& hub_;
  HttpActions actions_;
  HttpOptions options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<int> streams_{0};
  std::atomic<bool> stopping_{false};
  int port_ = 0;
};

}  // namespace scale
