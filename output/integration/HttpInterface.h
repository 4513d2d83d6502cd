#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "output/integration/HttpRules.h"
#include "output/integration/IntegrationHub.h"
#include "output/integration/PosShapes.h"

struct MHD_Connection;
struct MHD_Daemon;

namespace scale {

class HttpConnections;
class PageReaders;

// What became of a zero or tare command. The scale takes one pending
// command at a time: one given while another waits joins or replaces it.
struct CommandOutcome {
  std::string whyNot;   // "" when it is on its way
  std::string pending;  // the command still pending that it met ("zero", "tare"), or ""
};

// What the JSON interface asks of the rest of the display.
struct HttpActions {
  // Send the zero or the tare command.
  std::function<CommandOutcome()> zero;
  std::function<CommandOutcome()> tare;
  // Up to `limit` records of a log section after a number, oldest first.
  std::function<WeighingsPage(const std::string& section, int32_t after, size_t limit)> weighings;
};

struct HttpOptions {
  std::string address = "127.0.0.1";
  int port = 8765;  // 0: one of the system's choice
  std::string token;  // when set, every request carries "Authorization: Bearer <token>"
  // Browser pages allowed to read: "*" lets any page read the weight, an
  // origin listed by name reads the log too.
  std::vector<std::string> origins;
  bool ownRoutes = true;  // the resources below; off, only the tills' shapes answer
  TillShapes tills;       // web tills' own shapes (PosShapes.h)
};

// The local JSON interface for web point-of-sale programs:
//   GET /weight             the current reading
//   GET /events             Server-Sent Events: "weight" and "weighing"
//   GET /weighings?section=S&after=N&limit=L   the log's records after N,
//                           L (at most 1,000) at a time, a Link header to
//                           the next page
//   POST /zero, POST /tare  the zero and tare buttons
// and, when switched on, the shapes of web tills (PosShapes.h).
// Served by libmicrohttpd on one thread of its own, with the connections
// watched by another (HttpConnections) and the log read by readers of their
// own (PageReaders), so that nothing holds up the weight's answer. Every
// connection is bounded: its time for a request, the size of its head and
// body, their number. A request never reaches the exchange with the scale
// other than through the hub's copies and the command field.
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
  int Port() const;

  // Event streams served at once; one more is refused (503).
  static constexpr int MaxEventStreams = 16;
  // Connections open at once, counted until the server has closed them;
  // one more is refused at once (503).
  static constexpr int MaxConnections = 128;
  // Time for a request's head and body, from the connection or the end of
  // the answer before; then the connection is closed.
  static constexpr auto RequestTime = std::chrono::seconds(5);
  // Bytes a connection holds for a request's head (431 past it) and for
  // the answer being written.
  static constexpr size_t ConnectionMemory = 16 * 1024;
  // Bytes of a request's body, whatever its encoding (413 past it).
  static constexpr size_t MaxBody = 4096;
  // Records of one /weighings answer, and when none is asked.
  static constexpr size_t MaxPage = 1000;
  // Threads that read pages of the log.
  static constexpr int LogReaders = 2;
  // How long TakePOS's call waits for a stable weight before it gets none.
  static constexpr auto TakePosWait = std::chrono::seconds(2);
  // How long its stable weight must stand before it is given.
  static constexpr auto TakePosHold = std::chrono::milliseconds(300);

 private:
  // The server's callbacks and the answers, in HttpInterface.cpp.
  friend struct HttpAnswers;

  IntegrationHub& hub_;
  HttpActions actions_;
  HttpOptions options_;
  HttpAccessRules rules_;
  const std::string run_;  // names this run in the event streams' ids
  std::unique_ptr<HttpConnections> connections_;
  std::unique_ptr<PageReaders> readers_;
  MHD_Daemon* server_ = nullptr;
  std::atomic<int> streams_{0};
};

}  // namespace scale
