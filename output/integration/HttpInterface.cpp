#include "output/integration/HttpInterface.h"

#include <microhttpd.h>
#include <sys/random.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "output/integration/HttpConnections.h"
#include "output/integration/Json.h"
#include "output/integration/PageReaders.h"

namespace scale {

namespace {

using namespace std::chrono_literals;

// An idle event stream gets a comment this often.
constexpr auto StreamHeartbeat = 15s;
// An answer being written may stall this long before its connection is
// closed (a reader that stopped reading).
constexpr unsigned StalledSeconds = 10;
// Events taken from the hub at a time, for one piece of a stream.
constexpr size_t EventsAtOnce = 64;
// A page that lost its stream (the display restarted) tries again after a
// second, not the browser's three.
constexpr const char* Reconnection = "retry: 1000\n";

std::string Error(const std::string& why) { return JsonObject().Add("error", why).Text(); }

std::string Header(MHD_Connection* connection, const char* name) {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  return value ? value : "";
}

std::optional<std::string> Argument(MHD_Connection* connection, const char* name) {
  const char* value = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<int64_t> WholeNumber(const std::string& text) {
  int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// An event's id is its number in this run of the display ("<run>-<number>"):
// a reader that comes back names it, and gets what it missed only from the
// same run, whose numbers go on.
std::string EventText(const std::string& run, const IntegrationHub::Event& event) {
  return "id: " + run + "-" + std::to_string(event.sequence) + "\nevent: " + event.name +
         "\ndata: " + event.json + "\n\n";
}

std::string NewRunName() {
  uint32_t bits = 0;
  if (getrandom(&bits, sizeof bits, 0) != sizeof bits)
    bits = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  char name[9];
  std::snprintf(name, sizeof name, "%08x", bits);
  return name;
}

// Every byte but the unreserved ones as %XX, for a URL's query.
std::string UrlEncoded(const std::string& text) {
  std::string encoded;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      encoded += escape;
    }
  }
  return encoded;
}

}  // namespace

// A page of the log being read for a request, which waits suspended.
struct HttpPageJob {
  std::mutex mutex;
  bool cancelled = false;  // the interface stopped first
  WeighingsPage page;
  size_t limit = 0;
  std::string section;
  HttpVerdict verdict;
};

// One request while its head and body come, and while its answer waits.
struct HttpRequestState {
  HttpRequestView view;
  TillCall till = TillCall::None;
  size_t body = 0;  // bytes of its body so far
  std::string content;  // the body of a till's call, up to MaxBody
  std::shared_ptr<HttpPageJob> page;  // read on a reader thread
  std::optional<std::chrono::steady_clock::time_point> waitUntil;  // TakePOS's wait for a stable weight
};

// An event stream: what it has sent, what waits, what it may carry.
struct HttpStream {
  HttpInterface* owner;
  MHD_Connection* connection;
  uint64_t last;  // the hub's last event taken
  bool weighings;  // records go to this reader
  std::string pending;
  size_t offset = 0;
};

// A page of the log, written out a record at a time.
struct HttpPage {
  WeighingsPage page;
  size_t next = 0;  // the next record to write
  bool opened = false;
  std::string pending;
  size_t offset = 0;
};

struct HttpAnswers {
  static MHD_Result Answer(void* self, MHD_Connection* connection, const char* url,
                           const char* method, const char*, const char* upload, size_t* uploadSize,
                           void** request) {
    auto& http = *static_cast<HttpInterface*>(self);
    auto* state = static_cast<HttpRequestState*>(*request);
    if (!state) {
      state = new HttpRequestState;
      *request = state;
      HttpRequestView& view = state->view;
      view.method = method;
      view.path = url;
      view.host = Header(connection, "Host");
      view.origin = Header(connection, "Origin");
      view.fetchSite = Header(connection, "Sec-Fetch-Site");
      view.authorization = Header(connection, "Authorization");
      view.contentType = Header(connection, "Content-Type");
      view.preflightPrivateNetwork = Header(connection, "Access-Control-Request-Private-Network") == "true";
      state->till = TillCallOf(view.path, http.options_.tills);
      if (state->till != TillCall::None)
        view.use = SendsCommand(state->till) ? PageUse::TillCommand : PageUse::TillRead;
      const std::string length = Header(connection, "Content-Length");
      view.hasBody = (!length.empty() && length != "0") || !Header(connection, "Transfer-Encoding").empty();
      // A body announced too large is refused before it comes.
      if (const auto announced = WholeNumber(length); announced && *announced > int64_t{HttpInterface::MaxBody})
        return Queue(http, connection, MHD_HTTP_CONTENT_TOO_LARGE, Error("the request body is too large"), {});
      // Without a body the request is whole: answered at once.
      return view.hasBody ? MHD_YES : Respond(http, connection, *state);
    }
    // Resumed: the page it waited for was read.
    if (state->page) return PageRead(http, connection, *state->page);
    if (*uploadSize > 0) {
      // Counted; kept only for a till's call, the one resource that reads it.
      if (state->till != TillCall::None && state->body + *uploadSize <= HttpInterface::MaxBody)
        state->content.append(upload, *uploadSize);
      state->body += *uploadSize;
      *uploadSize = 0;
      return MHD_YES;
    }
    if (state->body > HttpInterface::MaxBody)
      return Queue(http, connection, MHD_HTTP_CONTENT_TOO_LARGE, Error("the request body is too large"), {});
    return Respond(http, connection, *state);
  }

  static void Notify(void* self, MHD_Connection* connection, void**,
                     enum MHD_ConnectionNotificationCode code) {
    auto& http = *static_cast<HttpInterface*>(self);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      http.connections_->Started(connection, info ? info->connect_fd : -1);
    } else {
      http.connections_->Closed(connection);
    }
  }

  static void Completed(void* self, MHD_Connection* connection, void** request,
                        enum MHD_RequestTerminationCode) {
    delete static_cast<HttpRequestState*>(*request);
    *request = nullptr;
    static_cast<HttpInterface*>(self)->connections_->Completed(connection);
  }

  static MHD_Result Respond(HttpInterface& http, MHD_Connection* connection,
                            HttpRequestState& state) {
    const HttpRequestView& view = state.view;
    const HttpVerdict verdict = Judge(http.rules_, view);
    // With only a till's shapes switched on, the rest is not there, nor
    // asked about by a preflight.
    const bool served = state.till != TillCall::None || http.options_.ownRoutes;
    if (!served && (verdict.status == 0 || verdict.status == MHD_HTTP_NO_CONTENT))
      return Queue(http, connection, MHD_HTTP_NOT_FOUND, Error("no such resource"), verdict);
    if (verdict.status == MHD_HTTP_NO_CONTENT) return Queue(http, connection, verdict.status, "", verdict);
    if (verdict.status != 0) return Queue(http, connection, verdict.status, Error(verdict.error), verdict);
    if (state.till == TillCall::TakePosWeight) return TakePos(http, connection, state, verdict);
    if (state.till != TillCall::None) {
      const TillAnswer answer = AnswerTill(
          state.till, view.method, state.content, http.hub_.Reading(), [&http](TillCall call) {
            return (call == TillCall::ScaleZero ? http.actions_.zero() : http.actions_.tare()).whyNot;
          });
      return Queue(http, connection, answer.status, answer.body, verdict, answer.contentType.c_str());
    }
    const bool reading = view.method == "GET" || view.method == "HEAD";
    const bool command = view.path == "/zero" || view.path == "/tare";
    if (reading && view.path == "/weight")
      return Queue(http, connection, MHD_HTTP_OK, ReadingJson(http.hub_.Reading()), verdict);
    if (reading && view.path == "/events") return Events(http, connection, verdict);
    if (reading && view.path == "/weighings") return Weighings(http, connection, state, verdict);
    if (view.method == "POST" && command) {
      const std::string name = view.path.substr(1);
      const CommandOutcome outcome = name == "zero" ? http.actions_.zero() : http.actions_.tare();
      if (!outcome.whyNot.empty()) return Queue(http, connection, MHD_HTTP_CONFLICT, Error(outcome.whyNot), verdict);
      // One the same still pending goes out once for both; another is replaced.
      JsonObject said;
      said.Add(outcome.pending == name ? "merged" : "sent", name);
      if (!outcome.pending.empty() && outcome.pending != name) said.Add("replaced", outcome.pending);
      return Queue(http, connection, MHD_HTTP_OK, said.Text(), verdict);
    }
    if (command || view.path == "/weight" || view.path == "/events" || view.path == "/weighings")
      return Queue(http, connection, MHD_HTTP_METHOD_NOT_ALLOWED, Error("method not allowed"), verdict);
    return Queue(http, connection, MHD_HTTP_NOT_FOUND, Error("no such resource"), verdict);
  }

  static MHD_Result Send(HttpInterface& http, MHD_Connection* connection, unsigned status,
                         MHD_Response* response, const HttpVerdict& verdict) {
    for (const auto& [name, value] : verdict.headers)
      MHD_add_response_header(response, name.c_str(), value.c_str());
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    http.connections_->Answered(connection);
    return queued;
  }

  static MHD_Result Queue(HttpInterface& http, MHD_Connection* connection, unsigned status,
                          const std::string& body, const HttpVerdict& verdict,
                          const char* contentType = "application/json; charset=utf-8") {
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    if (!body.empty()) MHD_add_response_header(response, "Content-Type", contentType);
    return Send(http, connection, status, response, verdict);
  }

  static MHD_Result Weighings(HttpInterface& http, MHD_Connection* connection,
                              HttpRequestState& state, const HttpVerdict& verdict) {
    const std::string section = Argument(connection, "section").value_or(http.hub_.Reading().source);
    const auto after = WholeNumber(Argument(connection, "after").value_or("0"));
    const auto limit = WholeNumber(Argument(connection, "limit").value_or(std::to_string(HttpInterface::MaxPage)));
    if (!after || *after < INT32_MIN || *after > INT32_MAX)
      return Queue(http, connection, MHD_HTTP_BAD_REQUEST, Error("after takes a record number"), verdict);
    if (!limit || *limit < 1)
      return Queue(http, connection, MHD_HTTP_BAD_REQUEST, Error("limit takes a number from 1"), verdict);
    // Read on a reader thread, the request suspended meanwhile.
    auto job = std::make_shared<HttpPageJob>();
    job->limit = static_cast<size_t>(std::min<int64_t>(*limit, HttpInterface::MaxPage));
    job->section = section;
    job->verdict = verdict;
    state.page = job;
    http.connections_->Answered(connection);
    MHD_suspend_connection(connection);
    http.readers_->Submit([&http, connection, job, after = static_cast<int32_t>(*after)](bool cancelled) {
      {
        std::lock_guard lock(job->mutex);
        job->cancelled = cancelled;
        if (!cancelled) job->page = http.actions_.weighings(job->section, after, job->limit);
      }
      MHD_resume_connection(connection);
    });
    return MHD_YES;
  }

  static MHD_Result PageRead(HttpInterface& http, MHD_Connection* connection, HttpPageJob& job) {
    std::lock_guard lock(job.mutex);
    if (job.cancelled)
      return Queue(http, connection, MHD_HTTP_SERVICE_UNAVAILABLE, Error("the interface stops"), job.verdict);
    auto* page = new HttpPage;
    page->page = std::move(job.page);
    std::string next;
    if (page->page.more && !page->page.weighings.empty())
      next = "</weighings?section=" + UrlEncoded(job.section) + "&after=" +
             std::to_string(page->page.weighings.back().number) + "&limit=" + std::to_string(job.limit) +
             ">; rel=\"next\"";
    MHD_Response* response = MHD_create_response_from_callback(
        MHD_SIZE_UNKNOWN, 8192, &PageMore, page, [](void* done) { delete static_cast<HttpPage*>(done); });
    if (!response) {
      delete page;
      return MHD_NO;
    }
    MHD_add_response_header(response, "Content-Type", "application/json; charset=utf-8");
    if (!next.empty()) MHD_add_response_header(response, "Link", next.c_str());
    return Send(http, connection, MHD_HTTP_OK, response, job.verdict);
  }

  // TakePOS takes the number as final: the answer waits, suspended, for a
  // stable weight that has stood TakePosHold unchanged (a platform tells
  // its stability in an answer after the weight's), up to TakePosWait from
  // when the request came whole.
  static MHD_Result TakePos(HttpInterface& http, MHD_Connection* connection, HttpRequestState& state,
                            const HttpVerdict& verdict) {
    using Clock = std::chrono::steady_clock;
    if (!state.waitUntil) state.waitUntil = Clock::now() + HttpInterface::TakePosWait;
    for (;;) {
      const auto now = Clock::now();
      const bool mayWait = now < *state.waitUntil && !http.connections_->Ending(connection);
      const uint64_t seen = http.hub_.LastSequence();
      const auto stoodFrom = http.connections_->LastNews() + HttpInterface::TakePosHold;
      TillAnswer answer = AnswerTill(state.till, state.view.method, state.content, http.hub_.Reading(),
                                     [](TillCall) { return std::string(); }, mayWait);
      auto wakeAt = *state.waitUntil;
      if (answer.status == MHD_HTTP_OK && now < stoodFrom) {
        answer = mayWait ? TillAnswer{0, "", ""}
                         : TillAnswer{MHD_HTTP_SERVICE_UNAVAILABLE, "text/plain; charset=utf-8",
                                      "no stable weight: the weight is still moving"};
        wakeAt = std::min(wakeAt, stoodFrom);
      }
      if (answer.status != 0)
        return Queue(http, connection, answer.status, answer.body, verdict, answer.contentType.c_str());
      if (http.connections_->ParkUntil(connection, seen, wakeAt)) return MHD_YES;
    }
  }

  // "[", the records one by one, "]".
  static ssize_t PageMore(void* cls, uint64_t, char* buffer, size_t room) {
    auto& page = *static_cast<HttpPage*>(cls);
    const auto& weighings = page.page.weighings;
    size_t written = 0;
    while (written < room) {
      if (page.offset == page.pending.size()) {
        if (page.next > weighings.size()) break;  // "]" is out
        if (!page.opened) {
          page.pending = "[";
          page.opened = true;
        } else if (page.next < weighings.size()) {
          page.pending = (page.next > 0 ? ", " : "") + WeighingJson(weighings[page.next]);
          ++page.next;
        } else {
          page.pending = "]";
          ++page.next;
        }
        page.offset = 0;
      }
      const size_t part = std::min(room - written, page.pending.size() - page.offset);
      std::memcpy(buffer + written, page.pending.data() + page.offset, part);
      written += part;
      page.offset += part;
    }
    return written > 0 ? static_cast<ssize_t>(written) : MHD_CONTENT_READER_END_OF_STREAM;
  }

  static MHD_Result Events(HttpInterface& http, MHD_Connection* connection,
                           const HttpVerdict& verdict) {
    if (http.streams_.fetch_add(1) >= HttpInterface::MaxEventStreams) {
      --http.streams_;
      return Queue(http, connection, MHD_HTTP_SERVICE_UNAVAILABLE, Error("too many event streams"), verdict);
    }
    // A reader that comes back to this run names the last event it had and
    // gets the rest; any other starts with the reading as it is.
    uint64_t last = http.hub_.LastSequence();
    const std::string named = Header(connection, "Last-Event-ID");
    const auto resumed = named.rfind(http.run_ + "-", 0) == 0
                             ? WholeNumber(named.substr(http.run_.size() + 1))
                             : std::nullopt;
    if (resumed) last = std::min<uint64_t>(last, static_cast<uint64_t>(std::max<int64_t>(*resumed, 0)));
    auto* stream = new HttpStream{&http, connection, last, verdict.weighingEvents, Reconnection, 0};
    if (!resumed)
      stream->pending += EventText(http.run_, {last, "weight", ReadingJson(http.hub_.Reading()), {}});
    MHD_Response* response = MHD_create_response_from_callback(
        MHD_SIZE_UNKNOWN, 4096, &StreamMore, stream, [](void* done) {
          auto* ended = static_cast<HttpStream*>(done);
          --ended->owner->streams_;
          delete ended;
        });
    if (!response) {
      --http.streams_;
      delete stream;
      return MHD_NO;
    }
    MHD_add_response_header(response, "Content-Type", "text/event-stream");
    MHD_add_response_header(response, "Cache-Control", "no-cache");
    return Send(http, connection, MHD_HTTP_OK, response, verdict);
  }

  static ssize_t StreamMore(void* cls, uint64_t, char* buffer, size_t room) {
    auto& stream = *static_cast<HttpStream*>(cls);
    HttpConnections& connections = *stream.owner->connections_;
    if (connections.Ending(stream.connection)) return MHD_CONTENT_READER_END_WITH_ERROR;
    while (stream.offset == stream.pending.size()) {
      stream.pending.clear();
      stream.offset = 0;
      for (const auto& event : stream.owner->hub_.EventsAfter(stream.last, 0ms, EventsAtOnce)) {
        stream.last = event.sequence;
        if (event.name != "weighing" || stream.weighings)
          stream.pending += EventText(stream.owner->run_, event);
      }
      if (!stream.pending.empty()) break;
      if (connections.HeartbeatDue(stream.connection)) {
        stream.pending = ": still here\n\n";
        break;
      }
      // Nothing to say: the stream waits, suspended, for news.
      if (connections.Park(stream.connection, stream.last)) return 0;
      if (connections.Ending(stream.connection)) return MHD_CONTENT_READER_END_WITH_ERROR;
    }
    const size_t part = std::min(room, stream.pending.size() - stream.offset);
    std::memcpy(buffer, stream.pending.data() + stream.offset, part);
    stream.offset += part;
    connections.Wrote(stream.connection);
    return static_cast<ssize_t>(part);
  }
};

HttpInterface::HttpInterface(IntegrationHub& hub, HttpActions actions, HttpOptions options)
    : hub_(hub),
      actions_(std::move(actions)),
      options_(std::move(options)),
      rules_{options_.address, options_.token, options_.origins},
      run_(NewRunName()) {}

HttpInterface::~HttpInterface() { Stop(); }

int HttpInterface::Port() const { return connections_ ? connections_->Port() : 0; }

bool HttpInterface::Start(std::string& whyNot) {
  if (!LoopbackAddress(options_.address) && options_.token.empty()) {
    whyNot = "Http_Address " + options_.address +
             " is not a loopback address: the interface needs Http_Token there";
    return false;
  }
  connections_ = std::make_unique<HttpConnections>(
      hub_, HttpConnections::Limits{MaxConnections, RequestTime, StreamHeartbeat});
  readers_ = std::make_unique<PageReaders>(LogReaders);
  if (!connections_->Listen(options_.address, options_.port, whyNot)) {
    connections_.reset();
    return false;
  }
  // One thread serves every connection; a suspended event stream costs
  // nothing until it has something to send. It polls with poll(), not
  // epoll: the server's epoll loop, handed exactly as many events at once
  // as it takes in one call (128, as many as our connections), waits for
  // more for up to a connection's timeout before it looks at them, and
  // connections that all went in one moment then held every place for
  // 10 s. A few hundred descriptors cost poll() nothing to speak of.
  server_ = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_ALLOW_SUSPEND_RESUME |
          MHD_USE_NO_LISTEN_SOCKET,
      0, nullptr, nullptr, &HttpAnswers::Answer, this,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, ConnectionMemory,
      // Past our own limit and those evicted to make room, still closing, so
      // that the server never refuses one we handed it.
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(2 * MaxConnections + 8),
      MHD_OPTION_CONNECTION_TIMEOUT, StalledSeconds,
      MHD_OPTION_NOTIFY_CONNECTION, &HttpAnswers::Notify, this,
      MHD_OPTION_NOTIFY_COMPLETED, &HttpAnswers::Completed, this,
      MHD_OPTION_END);
  if (!server_) {
    whyNot = "cannot start the HTTP server on " + options_.address;
    readers_.reset();
    connections_.reset();
    return false;
  }
  connections_->Start(server_);
  return true;
}

void HttpInterface::Stop() {
  if (!server_) return;
  // Every suspended request is resumed before the server stops.
  readers_->Stop();
  connections_->Stop();
  MHD_stop_daemon(server_);
  server_ = nullptr;
  readers_.reset();
  connections_.reset();
}

}  // namespace scale
