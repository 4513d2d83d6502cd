/*
 * Runs one thread that accepts TCP connections, hands them to the libmicrohttpd server and resumes
 * the streams suspended while they wait for news. Listen opens the socket and the wake descriptor,
 * Start needs both, and Stop joins the thread. The remaining methods record what happens to a
 * connection in open_, which mutex_ guards together with the counts. A change that may alter what
 * the thread waits for is followed by a write to the wake descriptor, so poll returns and the
 * waits are worked out again.
 */
#include "output/integration/HttpConnections.h"

#include <microhttpd.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "output/integration/IntegrationHub.h"

namespace scale {
namespace {

// What a connection past the limit gets before it is closed.
constexpr char Refusal[] =
    "HTTP/1.1 503 Service Unavailable\r\n"
    "Content-Type: application/json; charset=utf-8\r\n"
    "Content-Length: 33\r\n"
    "Connection: close\r\n"
    "\r\n"
    "{\"error\": \"too many connections\"}";

// The cast cuts off part of a millisecond, so one is added to keep poll from returning just too
// early: 2.4 ms left gives 3, and a moment 5 ms past gives 0. Longer waits are cut to a minute and
// worked out again on the next pass.
int MillisecondsUntil(std::chrono::steady_clock::time_point when) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      when - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count() + 1, 0, 60000));
}

}  // namespace

HttpConnections::HttpConnections(IntegrationHub& hub, Limits limits) : hub_(hub), limits_(limits) {}

HttpConnections::~HttpConnections() {
  // The thread polls both descriptors, so it must have ended before they are closed.
  Stop();
  if (listener_ >= 0) close(listener_);
  if (wake_ >= 0) close(wake_);
}

// Takes the first address found and no other. On failure whyNot holds the reason, and descriptors
// already opened are left to the destructor.
bool HttpConnections::Listen(const std::string& address, int port, std::string& whyNot) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int failure = getaddrinfo(address.c_str(), service.c_str(), &hints, &found)) {
    whyNot = "cannot use the address " + address + ": " + gai_strerror(failure);
    return false;
  }
  // Keeps errno of the first call that failed, before freeaddrinfo and eventfd can change it.
  int error = 0;
  listener_ = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int yes = 1;
  if (listener_ < 0 ||
      setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
      bind(listener_, found->ai_addr, found->ai_addrlen) != 0 || listen(listener_, 64) != 0)
    error = errno;
  freeaddrinfo(found);
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (error == 0 && wake_ < 0) error = errno;
  if (error != 0) {
    whyNot = "cannot listen on " + address + " port " + service + " (" + std::strerror(error) + ")";
    return false;
  }
  // With port 0 the system picks a free port, so the real one is asked for.
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return true;
}

void HttpConnections::Start(MHD_Daemon* server) {
  server_ = server;
  // Every event of the hub may be news for a parked stream.
  hub_.SetArrivalListener([this] {
    lastNews_ = Clock::now().time_since_epoch().count();
    Wake();
  });
  thread_ = std::thread([this] { Run(); });
}

// Takes no lock, so it may be called with mutex_ held. Wakes add up in the eventfd and one read
// clears them all; the write can fail for a full counter only when the descriptor is readable
// anyway.
void HttpConnections::Wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
}

// A second call finds no thread to join and returns. ParkLocked checks stopping_ under mutex_, so
// a stream either parked before the loop below and is resumed by it, or is refused.
void HttpConnections::Stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  Wake();
  thread_.join();
  hub_.SetArrivalListener(nullptr);
  // Parked streams wake to end; none parks again.
  std::lock_guard lock(mutex_);
  for (auto& [connection, state] : open_) {
    if (!state.parked) continue;
    state.parked = false;
    MHD_resume_connection(connection);
  }
}

void HttpConnections::Run() {
  std::vector<pollfd> watched;
  std::vector<MHD_Connection*> streams;
  while (!stopping_) {
    // A deadline or a parked stream added after this still ends the poll below, since its wake
    // stays in the eventfd until read.
    const int wait = NextWakeMs();
    // The first two places are fixed; streams[i] belongs to watched[i + 2].
    watched = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
    streams.clear();
    {
      // A parked stream's reader may leave: its connection is watched here,
      // since the server looks at a suspended connection no more. Only this
      // thread resumes one, so its descriptor stays open while polled.
      std::lock_guard lock(mutex_);
      for (const auto& [connection, state] : open_)
        if (state.parked) {
          watched.push_back({state.fd, POLLRDHUP, 0});
          streams.push_back(connection);
        }
    }
    // An interrupted poll leaves every revents at zero, so the pass goes on to the deadlines
    // alone.
    if (poll(watched.data(), watched.size(), wait) < 0 && errno != EINTR) break;
    if (watched[1].revents) {
      // Cleared before the hub is asked, so that news arriving later makes the next poll return at
      // once.
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = read(wake_, &count, sizeof count);
    }
    if (watched[0].revents) Accept();
    if (const auto stale = hub_.MillisecondsToStale(); stale && *stale == 0) hub_.Refresh();

    const auto now = Clock::now();
    const uint64_t newest = hub_.LastSequence();
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < streams.size(); ++i)
      if (watched[i + 2].revents) {
        auto found = open_.find(streams[i]);
        if (found != open_.end()) found->second.gone = true;
      }
    for (auto& [connection, state] : open_) {
      // Shut, not closed: the descriptor stays the server's until it closes
      // it, after telling Closed, which takes the lock this holds.
      if (state.deadline && *state.deadline <= now) {
        shutdown(state.fd, SHUT_RDWR);
        // A passed deadline left in place would make every wait zero, and the loop would spin
        // until the server closes the connection.
        state.deadline.reset();
      }
      if (state.parked && (state.gone || now >= state.wakeAt || newest != state.seen)) {
        state.parked = false;
        MHD_resume_connection(connection);
      }
    }
  }
}

void HttpConnections::Accept() {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length,
                           SOCK_CLOEXEC | SOCK_NONBLOCK);
    // The listener does not block, so this ends the loop once no connection is waiting.
    if (fd < 0) return;
    bool room = false;
    {
      std::lock_guard lock(mutex_);
      // The evicted ones still closing count against a bound of their own.
      room = evicting_ < limits_.connections &&
             (accepted_ < limits_.connections || EvictLocked());
      // Counted before the hand-over, so a connection not yet in open_ already takes its place.
      // With a limit of 100 and 100 accepted, an eviction makes it 99 accepted and 1 evicting, and
      // this brings it back to 100.
      if (room) ++accepted_;
    }
    if (!room) {
      [[maybe_unused]] const ssize_t sent = send(fd, Refusal, sizeof Refusal - 1, MSG_NOSIGNAL);
      close(fd);
      continue;
    }
    // The server closes the descriptor when it cannot take it.
    if (MHD_add_connection(server_, fd, reinterpret_cast<sockaddr*>(&peer), length) != MHD_YES) {
      std::lock_guard lock(mutex_);
      --accepted_;
    }
  }
}

// Needs mutex_ held. Only connections with a running deadline qualify, those whose request is
// still awaited; the one waiting longest goes. False when all are being answered, parked or
// already evicted.
bool HttpConnections::EvictLocked() {
  Connection* oldest = nullptr;
  for (auto& [connection, state] : open_)
    if (state.deadline && !state.parked && !state.evicted && (!oldest || state.waiting < oldest->waiting))
      oldest = &state;
  if (!oldest) return false;
  // Shut, not closed: the server closes it and tells Closed.
  shutdown(oldest->fd, SHUT_RDWR);
  oldest->evicted = true;
  oldest->deadline.reset();
  --accepted_;
  ++evicting_;
  return true;
}

int HttpConnections::NextWakeMs() {
  // Poll takes -1 as no time limit, which stands when nothing is due.
  int wait = -1;
  const auto sooner = [&wait](int ms) { wait = wait < 0 ? ms : std::min(wait, ms); };
  if (const auto stale = hub_.MillisecondsToStale())
    sooner(static_cast<int>(std::min<int64_t>(*stale, 60000)));
  std::lock_guard lock(mutex_);
  for (const auto& [connection, state] : open_) {
    if (state.deadline) sooner(MillisecondsUntil(*state.deadline));
    if (state.parked) sooner(MillisecondsUntil(state.wakeAt));
  }
  return wait;
}

void HttpConnections::Started(MHD_Connection* connection, int fd) {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  Connection& state = open_[connection];
  state.fd = fd;
  state.deadline = now + limits_.request;
  state.waiting = now;
  state.wrote = now;
  // The thread may be in a poll longer than this new deadline.
  Wake();
}

// Without a deadline the connection is neither shut for slowness nor evicted while its answer is
// under way.
void HttpConnections::Answered(MHD_Connection* connection) {
  std::lock_guard lock(mutex_);
  if (auto found = open_.find(connection); found != open_.end()) found->second.deadline.reset();
}

void HttpConnections::Completed(MHD_Connection* connection) {
  std::lock_guard lock(mutex_);
  auto found = open_.find(connection);
  if (found == open_.end()) return;
  // The next request on a kept-alive connection has its time from now.
  found->second.deadline = Clock::now() + limits_.request;
  found->second.waiting = Clock::now();
  Wake();
}

void HttpConnections::Closed(MHD_Connection* connection) {
  std::lock_guard lock(mutex_);
  const auto found = open_.find(connection);
  if (found == open_.end()) return;
  // EvictLocked already took an evicted connection out of accepted_; subtracting it there again
  // would free its place twice.
  if (found->second.evicted)
    --evicting_;
  else
    --accepted_;
  open_.erase(found);
}

// `seen` is the last hub event the caller has dealt with. False means the connection was not
// suspended and the caller must carry on with it.
bool HttpConnections::Park(MHD_Connection* connection, uint64_t seen) {
  std::lock_guard lock(mutex_);
  return ParkLocked(connection, seen, std::nullopt);
}

bool HttpConnections::ParkUntil(MHD_Connection* connection, uint64_t seen, Clock::time_point until) {
  std::lock_guard lock(mutex_);
  return ParkLocked(connection, seen, until);
}

bool HttpConnections::ParkLocked(MHD_Connection* connection, uint64_t seen,
                                 std::optional<Clock::time_point> until) {
  auto found = open_.find(connection);
  if (found == open_.end() || stopping_ || found->second.gone) return false;
  // News that came meanwhile would find the connection not yet parked.
  if (hub_.LastSequence() != seen) return false;
  Connection& state = found->second;
  // An event arriving after the check above wakes the thread, which finds a sequence other than
  // `seen` and resumes the stream.
  state.parked = true;
  state.seen = seen;
  // A stream resumes for its heartbeat; its request has long come whole.
  state.wakeAt = until.value_or(state.wrote + limits_.heartbeat);
  state.deadline.reset();
  // Suspended under the lock, so the thread cannot resume it before the suspension has happened.
  MHD_suspend_connection(connection);
  Wake();  // its descriptor is to be watched now
  return true;
}

bool HttpConnections::Ending(MHD_Connection* connection) {
  std::lock_guard lock(mutex_);
  const auto found = open_.find(connection);
  return stopping_ || found == open_.end() || found->second.gone;
}

// Counted from the same moment as the wake time Park sets, so a stream woken by that time finds
// its heartbeat due.
bool HttpConnections::HeartbeatDue(MHD_Connection* connection) {
  std::lock_guard lock(mutex_);
  const auto found = open_.find(connection);
  return found != open_.end() && Clock::now() - found->second.wrote >= limits_.heartbeat;
}

// Must follow each write to a stream: with an old time, Park would set a wake time already past
// and the stream would resume at once.
void HttpConnections::Wrote(MHD_Connection* connection) {
  std::lock_guard lock(mutex_);
  if (auto found = open_.find(connection); found != open_.end()) found->second.wrote = Clock::now();
}

}  // namespace scale
