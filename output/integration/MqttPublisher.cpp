#include "output/integration/MqttPublisher.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

#include "output/integration/Json.h"

namespace scale {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Weight messages go out at most ten a second: the newest waits its turn.
constexpr auto WeightSpacing = 100ms;
constexpr int KeepAliveSeconds = 30;
// How long the client's loop waits for the network at a time, so that a
// stop is seen soon.
constexpr int LoopMilliseconds = 200;
// Records read from the log at a time when catching up.
constexpr size_t CatchUpPage = 1000;
// A catch-up of at least this many records says how far it got, this often.
constexpr int32_t LongCatchUp = 1000;
constexpr auto ProgressSpacing = 5s;
// The mark is written at most this often.
constexpr auto MarkSpacing = 1s;
// A reading that turned stale is looked for this often.
constexpr auto RefreshSpacing = 100ms;
// Live weighings kept while the window is full; older ones are left to the
// catch-up, which finds them in the log.
constexpr size_t KeptLive = 1000;
// A broker answers a connection at once; a port silent for this long holds none.
constexpr auto AnswerWait = 10s;
// A connection that stood this long starts the waits between attempts over.
constexpr auto StableConnection = 10s;

// Whether a port that reset an MQTT client's connection without a word
// answers a TLS ClientHello as a TLS server does: with a ServerHello or an
// alert, a record of version 3.x. Read on a connection of our own.
bool AnswersTls(const std::string& host, int port, const std::atomic<bool>& stop) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  std::string bytes;
  const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const auto end = Clock::now() + 2s;
  bool connected = fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) == 0;
  if (fd >= 0 && !connected && errno == EINPROGRESS) {
    pollfd writable{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    connected = poll(&writable, 1, 2000) == 1 &&
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
  if (connected) {
    // TLS 1.2 ClientHello: a zero random, no session, one cipher suite
    // (TLS_RSA_WITH_AES_128_CBC_SHA), no compression, no extensions.
    std::string hello("\x16\x03\x01\x00\x2d\x01\x00\x00\x29\x03\x03", 11);
    hello += std::string(32, '\0');
    hello += std::string("\x00\x00\x02\x00\x2f\x01\x00", 7);
    send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    while (bytes.size() < 2 && !stop && Clock::now() < end) {
      pollfd ready{fd, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      char buffer[16];
      const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<size_t>(got));
    }
  }
  if (fd >= 0) close(fd);
  freeaddrinfo(found);
  return bytes.size() >= 2 && (bytes[0] == 0x15 || bytes[0] == 0x16) && bytes[1] == 0x03;
}

std::string Seconds(std::chrono::steady_clock::duration duration) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count()) + " s";
}

}  // namespace

bool ValidTopicLevels(const std::string& levels, std::string& whyNot) {
  if (levels.empty()) {
    whyNot = "it is empty";
  } else if (levels.find_first_of(std::string("+#\0", 3)) != std::string::npos) {
    whyNot = "it holds a wildcard (+ or #) or a NUL";
  } else if (levels.front() == '/' || levels.back() == '/' || levels.find("//") != std::string::npos) {
    whyNot = "it has an empty level (a / at an end or two together)";
  } else if (levels.size() > 1024) {
    whyNot = "it is longer than 1024 bytes";
  } else {
    return true;
  }
  return false;
}

MqttPublisher::MqttPublisher(IntegrationHub& hub, MqttOptions options, MqttStore store,
                             std::function<void(const std::string&)> status)
    : hub_(hub),
      options_(std::move(options)),
      root_(options_.prefix + "/" + options_.station),
      store_(std::move(store)),
      status_(std::move(status)) {
  if (options_.clientId.empty()) options_.clientId = "scale-display-" + root_;
}

MqttPublisher::~MqttPublisher() { Stop(); }

std::string MqttPublisher::Topic(const char* kind) const { return root_ + "/" + kind; }

bool MqttPublisher::Start(std::string& whyNot) {
  static std::once_flag libraryStarted;
  std::call_once(libraryStarted, [] { mosquitto_lib_init(); });
  if (options_.host.empty()) {
    whyNot = "Mqtt_Host is not set";
    return false;
  }
  client_ = mosquitto_new(options_.clientId.c_str(), true, this);
  if (!client_) {
    whyNot = "cannot make an MQTT client";
    return false;
  }
  // MQTT 5 names a session taken over; a broker without it gets 3.1.1.
  mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  // The client's loop runs on one thread, publishing on another.
  int result = mosquitto_threaded_set(client_, true);
  if (result == MOSQ_ERR_SUCCESS && !options_.user.empty())
    result = mosquitto_username_pw_set(client_, options_.user.c_str(),
                                       options_.password.empty() ? nullptr : options_.password.c_str());
  if (result == MOSQ_ERR_SUCCESS && options_.tls)
    result = mosquitto_tls_set(client_, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr);
  const std::string status = Topic("status");
  if (result == MOSQ_ERR_SUCCESS)
    result = mosquitto_will_set(client_, status.c_str(), 7, "offline", 1, true);
  if (result != MOSQ_ERR_SUCCESS) {
    whyNot = std::string("cannot set up the MQTT client: ") + mosquitto_strerror(result);
    mosquitto_destroy(client_);
    client_ = nullptr;
    return false;
  }
  mosquitto_connect_callback_set(client_, &MqttPublisher::ConnectCallback);
  mosquitto_disconnect_callback_set(client_, &MqttPublisher::DisconnectCallback);
  mosquitto_publish_callback_set(client_, &MqttPublisher::PublishCallback);
  mosquitto_log_callback_set(client_, &MqttPublisher::LogCallback);
  connecting_ = std::thread([this] { Connect(); });
  publishing_ = std::thread([this] { Run(); });
  return true;
}

void MqttPublisher::Stop() {
  if (!client_) return;
  stopping_ = true;
  hub_.Wake();
  if (publishing_.joinable()) publishing_.join();
  if (connected_) {
    // A clean goodbye sends no last will: say "offline" ourselves, and wait
    // a moment for the broker to take it.
    int messageId = 0;
    Publish(Topic("status"), "offline", 1, true, &messageId);
    const auto end = Clock::now() + 1s;
    for (bool taken = false; !taken && Clock::now() < end; std::this_thread::sleep_for(10ms)) {
      std::lock_guard lock(callbackMutex_);
      taken = std::find(acks_.begin(), acks_.end(), messageId) != acks_.end();
    }
  }
  TakeAcknowledgements();
  WriteMarks(true);
  {
    std::lock_guard lock(waitMutex_);
    disconnecting_ = true;
  }
  waitEnded_.notify_all();
  mosquitto_disconnect(client_);
  if (connecting_.joinable()) connecting_.join();
  mosquitto_destroy(client_);
  client_ = nullptr;
}

void MqttPublisher::Connect() {
  const std::string broker = options_.host + ":" + std::to_string(options_.port);
  std::minstd_rand random(std::random_device{}());
  std::chrono::milliseconds base = FirstRetry;
  int shortLosses = 0;  // connections in a row the broker closed soon after they were made
  for (bool first = true; !disconnecting_; first = false) {
    {
      std::lock_guard lock(callbackMutex_);
      refusal_ = 0;
      disconnectReason_ = 0;
      lastError_.clear();
    }
    const uint64_t connectionsBefore = connections_;
    MqttAttempt attempt;
    errno = 0;
    int result = first ? mosquitto_connect_async(client_, options_.host.c_str(), options_.port,
                                                 KeepAliveSeconds)
                       : mosquitto_reconnect_async(client_);
    int error = errno;
    const auto began = Clock::now();
    Clock::time_point connectedAt{};
    while (result == MOSQ_ERR_SUCCESS && !disconnecting_) {
      if (connections_ == connectionsBefore && Clock::now() - began > AnswerWait) {
        attempt.silent = true;
        break;
      }
      errno = 0;
      // Before the broker's answer the first bytes that came are noted, as
      // they tell what else answers on the port (not under TLS).
      result = connections_ == connectionsBefore && !options_.tls
                   ? LoopBeforeAnswer(attempt.firstBytes)
                   : mosquitto_loop(client_, LoopMilliseconds, 1);
      error = errno;
      if (connections_ != connectionsBefore && connectedAt == Clock::time_point{}) {
        connectedAt = Clock::now();
        if (reported_ != MqttFailureKind::None) {
          reported_ = MqttFailureKind::None;
          std::fprintf(stderr, "scale-display: MQTT broker %s: connected\n", broker.c_str());
          if (status_) status_("");
        }
      }
    }
    connected_ = false;
    hub_.Wake();
    if (disconnecting_) break;
    attempt.result = result;
    attempt.error = error;
    attempt.wasConnected = connections_ != connectionsBefore;
    {
      std::lock_guard lock(callbackMutex_);
      attempt.refusal = refusal_;
      attempt.logged = lastError_;
      attempt.disconnectReason = disconnectReason_;
    }
    // A broker that does not speak MQTT 5 gets 3.1.1 from now on, at once.
    if (attempt.refusal == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION) {
      mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
      continue;
    }
    // A TLS server resets a plain connection without a word; a TLS hello
    // of our own tells.
    const bool resetUnanswered =
        attempt.result == MOSQ_ERR_CONN_LOST ||
        (attempt.result == MOSQ_ERR_ERRNO && (attempt.error == ECONNRESET || attempt.error == EPIPE));
    if (!options_.tls && !attempt.wasConnected && attempt.firstBytes.empty() && attempt.refusal == 0 &&
        resetUnanswered && AnswersTls(options_.host, options_.port, disconnecting_))
      attempt.firstBytes = "\x15\x03";
    MqttFailure failure = ClassifyMqttFailure(attempt);
    // A broker that takes a client id over from an MQTT 3.1.1 client, or
    // is older, just closes: connections it keeps closing soon after they
    // were made tell the same.
    const bool shortLived = attempt.wasConnected && Clock::now() - connectedAt < StableConnection;
    shortLosses = shortLived && failure.kind == MqttFailureKind::Lost ? shortLosses + 1 : 0;
    if (shortLosses >= 2)
      failure = {MqttFailureKind::TakenOver,
                 "the broker closed the connection soon after it was made, twice"};
    Report(failure);
    // Only a connection that stood, and was not taken from us, starts the
    // waits over: two clients with one id would otherwise take turns.
    if (attempt.wasConnected && Clock::now() - connectedAt >= StableConnection &&
        failure.kind != MqttFailureKind::TakenOver)
      base = FirstRetry;
    // A broker that is away is tried again more often than one that answers
    // wrongly: a fleet is back within seconds of its broker's return.
    const bool away = failure.kind == MqttFailureKind::Unreachable || failure.kind == MqttFailureKind::Lost;
    const std::chrono::milliseconds ceiling = away ? AwayRetry : LastRetry;
    base = std::min(base, ceiling);
    // Drawn from the second half of the wait, so that stations that lost the
    // broker together do not come back together.
    const auto wait = std::chrono::milliseconds(std::uniform_int_distribution<int64_t>(
        base.count() / 2, base.count())(random));
    std::unique_lock lock(waitMutex_);
    waitEnded_.wait_for(lock, wait, [this] { return disconnecting_.load(); });
    base = std::min<std::chrono::milliseconds>(base * 2, ceiling);
  }
}

int MqttPublisher::LoopBeforeAnswer(std::string& firstBytes) {
  const int fd = mosquitto_socket(client_);
  if (fd < 0) return mosquitto_loop(client_, LoopMilliseconds, 1);
  pollfd ready{fd, static_cast<short>(POLLIN | (mosquitto_want_write(client_) ? POLLOUT : 0)), 0};
  if (poll(&ready, 1, LoopMilliseconds) < 0) return errno == EINTR ? MOSQ_ERR_SUCCESS : MOSQ_ERR_ERRNO;
  if (ready.revents & (POLLIN | POLLHUP | POLLERR)) {
    // A socket error (a refused connection) is left for the library to read.
    if (firstBytes.empty() && !(ready.revents & POLLERR)) {
      char bytes[16];
      const ssize_t got = recv(fd, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
      if (got > 0) firstBytes.assign(bytes, static_cast<size_t>(got));
    }
    const int result = mosquitto_loop_read(client_, 1);
    if (result != MOSQ_ERR_SUCCESS || mosquitto_socket(client_) < 0) return result;
  }
  if (ready.revents & POLLOUT) {
    const int result = mosquitto_loop_write(client_, 1);
    if (result != MOSQ_ERR_SUCCESS || mosquitto_socket(client_) < 0) return result;
  }
  return mosquitto_loop_misc(client_);
}

void MqttPublisher::Report(const MqttFailure& failure) {
  if (failure.kind == reported_) return;
  reported_ = failure.kind;
  const std::string broker = options_.host + ":" + std::to_string(options_.port);
  std::fprintf(stderr, "scale-display: MQTT broker %s: %s; trying again until it answers\n",
               broker.c_str(), DescribeMqttFailure(failure).c_str());
  if (status_) status_(StatusOfMqttFailure(broker, failure));
}

void MqttPublisher::Publish(const std::string& topic, const std::string& payload, int qos,
                            bool retain, int* messageId) {
  mosquitto_publish(client_, messageId, topic.c_str(), static_cast<int>(payload.size()),
                    payload.data(), qos, retain);
}

void MqttPublisher::PublishInfo(const std::string& scale) {
  Publish(Topic("info"),
          JsonObject()
              .Add("station", options_.station)
              .Add("version", SCALE_DISPLAY_VERSION)
              .Add("scale", scale)
              .Add("client", options_.clientId)
              .Text(),
          1, true);
}

void MqttPublisher::Run() {
  uint64_t seenConnections = 0;
  uint64_t lastEvent = hub_.LastSequence();
  std::string pendingWeight;
  std::string scale;  // as the last info said
  Clock::time_point lastWeight{}, lastRefresh{};
  bool stalled = false;
  while (!stopping_) {
    const auto now = Clock::now();
    auto wait = std::chrono::milliseconds(500);
    if (connected_) {
      if (!pendingWeight.empty())
        wait = std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(
                                 lastWeight + WeightSpacing - now));
      if (!WindowFull() && (!live_.empty() || catchUp_)) wait = stalled ? 100ms : 0ms;
    }
    const std::vector<IntegrationHub::Event> events = hub_.EventsAfter(lastEvent, wait);
    if (Clock::now() - lastRefresh >= RefreshSpacing) {
      // A reading that turned stale is news too.
      hub_.Refresh();
      lastRefresh = Clock::now();
    }
    stalled = false;
    TakeAcknowledgements();
    // One view of the connection for the whole turn: the events are either
    // all sent or all left to the log and the next connection's catch-up.
    const bool connected = connected_;
    if (!connected) {
      // The log keeps every record; the next connection sends what the
      // broker lacks, and the reading as it is then.
      pendingWeight.clear();
      live_.clear();
    } else if (connections_ != seenConnections) {
      seenConnections = connections_;
      OnConnected();
      const ReadingReport reading = hub_.Reading();
      pendingWeight = ReadingJson(reading);
      scale = reading.source;
      PublishInfo(scale);
    }
    for (const IntegrationHub::Event& event : events) {
      lastEvent = event.sequence;
      if (!connected) continue;
      if (event.name == "weight") {
        pendingWeight = event.json;
      } else {
        live_.push_back(event.weighing);
        if (live_.size() > KeptLive) {
          // Left to a catch-up, which finds it in the log.
          JournalOf({live_.front().log, live_.front().section}).caughtUp = false;
          live_.pop_front();
          lookAgain_ = true;
        }
      }
    }
    if (connected) {
      if (!pendingWeight.empty() && Clock::now() - lastWeight >= WeightSpacing) {
        Publish(Topic("weight"), pendingWeight, 0, false);
        pendingWeight.clear();
        lastWeight = Clock::now();
        if (const std::string source = hub_.Reading().source; source != scale) {
          scale = source;
          PublishInfo(scale);
        }
      }
      // Live weighings first, then the catch-up. A client that takes no
      // more is tried again a little later.
      bool taken = true;
      while (taken && !WindowFull() && !live_.empty()) {
        taken = SendLive(live_.front());
        live_.pop_front();
      }
      stalled = !taken || !CatchUpStep();
    }
    WriteMarks(false);
  }
  WriteMarks(true);
}

void MqttPublisher::OnConnected() {
  Publish(Topic("status"), "online", 1, true);
  // What the client still holds goes again with it; the log is read again
  // from what each section had handed over, for records (or new versions
  // of one) written meanwhile.
  for (auto& [key, journal] : journals_) journal.caughtUp = false;
  StartCatchUp();
}

void MqttPublisher::StartCatchUp() {
  lookAgain_ = false;
  catchUp_.emplace(store_.log(), store_.sections());
}

MqttPublisher::Journal& MqttPublisher::JournalOf(const Key& key) {
  auto found = journals_.find(key);
  if (found == journals_.end()) {
    Journal journal;
    journal.handed = journal.acked = journal.written = store_.acknowledged(key.first, key.second);
    found = journals_.emplace(key, journal).first;
  }
  return found->second;
}

bool MqttPublisher::Send(const RecordedWeighing& weighing, Journal& journal) {
  const std::string payload = WeighingJson(weighing);
  int messageId = 0;
  if (mosquitto_publish(client_, &messageId, Topic("weighing").c_str(),
                        static_cast<int>(payload.size()), payload.data(), 1,
                        false) != MOSQ_ERR_SUCCESS)
    return false;
  const MqttMark version{weighing.number, weighing.revision};
  inFlight_[messageId] = {{weighing.log, weighing.section}, version};
  journal.open[version] = false;
  return true;
}

bool MqttPublisher::SendLive(const RecordedWeighing& weighing) {
  Journal& journal = JournalOf({weighing.log, weighing.section});
  const MqttMark version{weighing.number, weighing.revision};
  if (version <= journal.handed) return true;  // the catch-up handed it over
  const bool sent = Send(weighing, journal);
  // Next in order when nothing is left behind it; else ahead of a catch-up,
  // which passes it over (or, when it could not go, finds it in the log).
  if (sent && journal.caughtUp) {
    journal.handed = version;
    return true;
  }
  journal.caughtUp = false;
  if (!catchUp_)
    StartCatchUp();
  else
    lookAgain_ = true;
  return sent;
}

namespace {

// The newest version of `journal`'s records up to which all are acknowledged.
template <typename Journal>
void Fold(Journal& journal) {
  auto& open = journal.open;
  while (!open.empty() && open.begin()->first <= journal.handed && open.begin()->second) {
    journal.acked = open.begin()->first;
    open.erase(open.begin());
  }
  if (open.empty() || journal.handed < open.begin()->first) journal.acked = journal.handed;
}

}  // namespace

bool MqttPublisher::CatchUpStep() {
  while (catchUp_ && !WindowFull() && connected_) {
    CatchUp& c = *catchUp_;
    if (c.at >= c.sections.size()) {
      // Records left to it meanwhile need another.
      if (lookAgain_)
        StartCatchUp();
      else
        catchUp_.reset();
      continue;
    }
    const std::string& section = c.sections[c.at];
    Journal& journal = JournalOf({c.log, section});
    if (c.page.empty()) {
      // Versions sent live after the last page was read lie past what it
      // handed over: one more look from there passes them over in order.
      if (c.read && !c.more && !c.again && !journal.open.empty() &&
          journal.handed < journal.open.rbegin()->first) {
        c.again = true;
        c.more = true;
        c.after = std::max(journal.handed.number - 1, 0);
      }
      if (c.read && !c.more) {
        journal.caughtUp = true;
        Fold(journal);
        if (c.behind >= LongCatchUp)
          std::fprintf(stderr, "scale-display: MQTT: %s: all %d records sent in %s\n",
                       section.c_str(), c.sent, Seconds(Clock::now() - c.started).c_str());
        c = CatchUp(std::move(c.log), std::move(c.sections), c.at + 1);
        continue;
      }
      // The first page from the newest version handed over: it may have
      // been rewritten since.
      const int32_t after = c.read ? c.after : std::max(journal.handed.number - 1, 0);
      WeighingsPage page = store_.records(section, after, CatchUpPage);
      if (!c.read) {
        c.started = c.said = Clock::now();
        c.behind = page.last - journal.handed.number;
        if (c.behind >= LongCatchUp)
          std::fprintf(stderr, "scale-display: MQTT: catching up with %d records of %s\n", c.behind,
                       section.c_str());
      }
      c.read = true;
      c.more = page.more && !page.weighings.empty();
      if (!page.weighings.empty()) c.after = page.weighings.back().number;
      for (RecordedWeighing& weighing : page.weighings)
        if (weighing.log == c.log) c.page.push_back(std::move(weighing));
      continue;
    }
    const RecordedWeighing& weighing = c.page.front();
    const MqttMark version{weighing.number, weighing.revision};
    if (version > journal.handed) {
      // A version sent live, ahead of the catch-up, is not sent again.
      const auto ahead = journal.open.lower_bound(version);
      if (ahead != journal.open.end() && ahead->first.number == version.number) {
        journal.handed = ahead->first;
      } else {
        if (!Send(weighing, journal)) return false;
        journal.handed = version;
        ++c.sent;
      }
      Fold(journal);
    }
    c.page.pop_front();
    if (c.behind >= LongCatchUp && Clock::now() - c.said >= ProgressSpacing) {
      c.said = Clock::now();
      std::fprintf(stderr, "scale-display: MQTT: %s: %d of %d records sent\n", section.c_str(),
                   c.sent, c.behind);
    }
  }
  return true;
}

void MqttPublisher::TakeAcknowledgements() {
  std::vector<int> acks;
  {
    std::lock_guard lock(callbackMutex_);
    acks.swap(acks_);
  }
  for (int messageId : acks) {
    const auto sent = inFlight_.find(messageId);
    if (sent == inFlight_.end()) continue;
    Journal& journal = JournalOf(sent->second.key);
    journal.open[sent->second.version] = true;
    Fold(journal);
    inFlight_.erase(sent);
  }
}

void MqttPublisher::WriteMarks(bool now) {
  if (!now && Clock::now() - marksWritten_ < MarkSpacing) return;
  bool wrote = false;
  for (auto& [key, journal] : journals_)
    if (journal.acked != journal.written) {
      store_.acknowledge(key.first, key.second, journal.acked);
      journal.written = journal.acked;
      wrote = true;
    }
  if (wrote) marksWritten_ = Clock::now();
}

void MqttPublisher::ConnectCallback(mosquitto*, void* self, int result) {
  auto* publisher = static_cast<MqttPublisher*>(self);
  if (result != 0) {
    std::lock_guard lock(publisher->callbackMutex_);
    publisher->refusal_ = result;
    return;
  }
  publisher->connected_ = true;
  ++publisher->connections_;
  publisher->hub_.Wake();
}

void MqttPublisher::DisconnectCallback(mosquitto*, void* self, int result) {
  auto* publisher = static_cast<MqttPublisher*>(self);
  publisher->connected_ = false;
  // MQTT 5's reason codes for a broker's DISCONNECT start at 128; below
  // are the client library's own results.
  if (result >= 128) {
    std::lock_guard lock(publisher->callbackMutex_);
    publisher->disconnectReason_ = result;
  }
}

void MqttPublisher::PublishCallback(mosquitto*, void* self, int messageId) {
  auto* publisher = static_cast<MqttPublisher*>(self);
  {
    std::lock_guard lock(publisher->callbackMutex_);
    publisher->acks_.push_back(messageId);
  }
  publisher->hub_.Wake();
}

void MqttPublisher::LogCallback(mosquitto*, void* self, int level, const char* text) {
  if (level != MOSQ_LOG_ERR || !text) return;
  auto* publisher = static_cast<MqttPublisher*>(self);
  std::lock_guard lock(publisher->callbackMutex_);
  publisher->lastError_ = text;
}

}  // namespace scale
