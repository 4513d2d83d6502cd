#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct MHD_Connection;
struct MHD_Daemon;

namespace scale {

class IntegrationHub;

// The connections of the JSON interface, around the HTTP server
// (libmicrohttpd): a thread of ours accepts them and hands them to the
// server; past the limit, it closes the connection that has waited longest
// for its request to make room (a till's request comes whole in a moment,
// clients that trickle theirs in are the ones that wait), and refuses the
// new one at once only when none waits; it closes a connection whose
// request has not come whole within its time, however slowly it trickles
// in; and it wakes the connections that wait suspended (event streams, a
// till waiting for a stable weight) when the hub has news, their time is
// up or their reader has gone.
//
// The server's thread reports each connection's life (Started, Answered,
// Completed, Closed) and parks streams (Park); everything here is guarded
// by one lock, which no call holds while it waits.
class HttpConnections {
 public:
  struct Limits {
    int connections;  // at once; more are refused
    std::chrono::milliseconds request;  // for each request's head and body
    std::chrono::milliseconds heartbeat;  // an idle stream says it is there
  };
  HttpConnections(IntegrationHub& hub, Limits limits);
  ~HttpConnections();
  HttpConnections(const HttpConnections&) = delete;
  HttpConnections& operator=(const HttpConnections&) = delete;

  // Binds the address and port (0: one of the system's choice) and listens;
  // false, with the reason, when it cannot.
  bool Listen(const std::string& address, int port, std::string& whyNot);
  int Port() const { return port_; }
  // Starts handing connections to the server.
  void Start(MHD_Daemon* server);
  // Stops accepting and ends every stream; then the server may stop.
  void Stop();

  // From the server's thread.
  void Started(MHD_Connection* connection, int fd);
  void Answered(MHD_Connection* connection);
  void Completed(MHD_Connection* connection);
  void Closed(MHD_Connection* connection);

  // An event stream with nothing to send: true when it was suspended until
  // the hub has an event after `seen`, its heartbeat is due or its reader
  // leaves; false when it must not wait (news came meanwhile).
  bool Park(MHD_Connection* connection, uint64_t seen);
  // The same for a request whose answer waits for the hub, until `until`.
  bool ParkUntil(MHD_Connection* connection, uint64_t seen, std::chrono::steady_clock::time_point until);
  // When the hub last had news (a change of the reading or a record).
  std::chrono::steady_clock::time_point LastNews() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastNews_.load()));
  }
  // Whether the stream's reader has gone or the interface stops: end it.
  bool Ending(MHD_Connection* connection);
  // Whether the stream has said nothing for a heartbeat; noting that it
  // writes now.
  bool HeartbeatDue(MHD_Connection* connection);
  void Wrote(MHD_Connection* connection);

 private:
  using Clock = std::chrono::steady_clock;
  struct Connection {
    int fd;
    std::optional<Clock::time_point> deadline;  // for the request under way
    Clock::time_point waiting;  // since when it waits for that request
    bool parked = false;
    bool gone = false;
    bool evicted = false;  // closed to make room; no longer counted
    uint64_t seen = 0;  // the hub's last event when it parked
    Clock::time_point wakeAt;  // when a parked one resumes at the latest
    Clock::time_point wrote;
  };

  void Run();
  void Accept();
  // Closes the connection that has waited longest for its request; false
  // when none waits. Under the lock.
  bool EvictLocked();
  bool ParkLocked(MHD_Connection* connection, uint64_t seen, std::optional<Clock::time_point> until);
  // The poll's time limit: the nearest deadline, heartbeat or staleness.
  int NextWakeMs();
  void Wake();

  IntegrationHub& hub_;
  const Limits limits_;
  int listener_ = -1;
  int wake_ = -1;  // eventfd: the hub's news, or Stop
  int port_ = 0;
  MHD_Daemon* server_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::chrono::steady_clock::rep> lastNews_{0};

  std::mutex mutex_;
  std::map<MHD_Connection*, Connection> open_;
  int accepted_ = 0;  // handed to the server and not yet closed, less those evicted
  int evicting_ = 0;  // evicted and not yet closed by the server
};

}  // namespace scale
