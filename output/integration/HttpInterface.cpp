#include "output/integration/HttpInterface.h"

#include <arpa/inet.h>
#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "output/integration/Json.h"

namespace scale {
namespace {

using namespace std::chrono_literals;
using Handled = httplib::Server::HandlerResponse;

// An idle event stream gets a comment this often, which also tells a
// stream whose reader has gone.
constexpr auto StreamHeartbeat = 15s;

void Reply(httplib::Response& response, int status, const std::string& json) {
  response.status = status;
  response.set_content(json, "application/json; charset=utf-8");
}

std::string Error(const std::string& why) { return JsonObject().Add("error", why).Text(); }

// Equal texts, compared in a time that does not tell how much matched.
bool SameSecret(const std::string& given, const std::string& secret) {
  unsigned difference = given.size() != secret.size();
  for (size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned char>(given[i]) ^
                  static_cast<unsigned char>(secret.empty() ? 0 : secret[i % secret.size()]);
  return difference == 0;
}

std::optional<int32_t> WholeNumber(const std::string& text) {
  int32_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

std::string EventText(const IntegrationHub::Event& event) {
  return "id: " + std::to_string(event.sequence) + "\nevent: " + event.name + "\ndata: " +
         event.json + "\n\n";
}

}  // namespace

bool LoopbackAddress(const std::string& address) {
  if (address == "localhost" || address == "::1") return true;
  in_addr ipv4{};
  return inet_pton(AF_INET, address.c_str(), &ipv4) == 1 && (ntohl(ipv4.s_addr) >> 24) == 127;
}

HttpInterface::HttpInterface(IntegrationHub& hub, HttpActions actions, HttpOptions options)
    : hub_(hub), actions_(std::move(actions)), options_(std::move(options)) {}

HttpInterface::~HttpInterface() { Stop(); }

bool HttpInterface::OriginAllowed(const std::string& origin) const {
  return std::any_of(options_.origins.begin(), options_.origins.end(),
                     [&](const std::string& allowed) { return allowed == "*" || allowed == origin; });
}

bool HttpInterface::Start(std::string& whyNot) {
  if (!LoopbackAddress(options_.address) && options_.token.empty()) {
    whyNot = "Http_Address " + options_.address +
             " is not a loopback address: the interface needs Http_Token there";
    return false;
  }
  server_ = std::make_unique<httplib::Server>();
  // Event streams hold a thread each; the rest serve the short requests.
  server_->new_task_queue = [] { return new httplib::ThreadPool(MaxEventStreams + 8); };
  server_->set_read_timeout(5s);
  server_->set_write_timeout(5s);
  server_->set_keep_alive_timeout(1);
  // A connection gives its thread back after a few requests, so that many
  // clients share the threads.
  server_->set_keep_alive_max_count(10);
  server_->set_payload_max_length(4096);
  Routes();
  errno = 0;
  if (options_.port == 0) {
    port_ = server_->bind_to_any_port(options_.address);
  } else if (server_->bind_to_port(options_.address, options_.port)) {
    port_ = options_.port;
  }
  if (port_ <= 0) {
    whyNot = "cannot listen on " + options_.address + " port " + std::to_string(options_.port) +
             (errno != 0 ? std::string(" (") + std::strerror(errno) + ")" : "");
    server_.reset();
    return false;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return true;
}

void HttpInterface::Stop() {
  if (!server_) return;
  stopping_ = true;
  // Event streams wait on the hub: closing it ends them at once.
  hub_.Close();
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

void HttpInterface::Routes() {
  server_->set_pre_routing_handler([this](const httplib::Request& request,
                                          httplib::Response& response) {
    const std::string origin = request.get_header_value("Origin");
    // A browser's preflight asks whether its page may read; it carries no token.
    if (request.method == "OPTIONS") {
      if (origin.empty() || !OriginAllowed(origin)) {
        Reply(response, 403, Error("this origin may not read the interface"));
        return Handled::Handled;
      }
      response.status = 204;
      response.set_header("Access-Control-Allow-Origin", origin);
      response.set_header("Access-Control-Allow-Methods", "GET");
      response.set_header("Access-Control-Allow-Headers", "Authorization");
      response.set_header("Access-Control-Max-Age", "600");
      response.set_header("Vary", "Origin");
      if (request.get_header_value("Access-Control-Request-Private-Network") == "true")
        response.set_header("Access-Control-Allow-Private-Network", "true");
      return Handled::Handled;
    }
    if (!options_.token.empty() &&
        !SameSecret(request.get_header_value("Authorization"), "Bearer " + options_.token)) {
      response.set_header("WWW-Authenticate", "Bearer");
      Reply(response, 401, Error("a bearer token is required"));
      return Handled::Handled;
    }
    // Browser pages may read, never send a command: any page could send one.
    if (!origin.empty()) {
      if (request.method != "GET") {
        Reply(response, 403, Error("browser pages may only read"));
        return Handled::Handled;
      }
      if (!OriginAllowed(origin)) {
        Reply(response, 403, Error("this origin may not read the interface"));
        return Handled::Handled;
      }
      response.set_header("Access-Control-Allow-Origin", origin);
      response.set_header("Vary", "Origin");
    }
    return Handled::Unhandled;
  });

  server_->Get("/weight", [this](const httplib::Request&, httplib::Response& response) {
    Reply(response, 200, ReadingJson(hub_.Reading()));
  });

  server_->Get("/weighings", [this](const httplib::Request& request, httplib::Response& response) {
    const std::string section =
        request.has_param("section") ? request.get_param_value("section") : hub_.Reading().source;
    std::optional<int32_t> after = 0;
    if (request.has_param("after")) after = WholeNumber(request.get_param_value("after"));
    if (!after) {
      Reply(response, 400, Error("after takes a record number"));
      return;
    }
    std::string json = "[";
    for (const RecordedWeighing& weighing : actions_.weighings(section, *after)) {
      if (json.size() > 1) json += ", ";
      json += WeighingJson(weighing);
    }
    Reply(response, 200, json + "]");
  });

  const auto command = [this](std::function<std::string()> HttpActions::*action, const char* name) {
    return [this, action, name](const httplib::Request&, httplib::Response& response) {
      const std::string whyNot = (actions_.*action)();
      if (whyNot.empty())
        Reply(response, 200, JsonObject().Add("sent", name).Text());
      else
        Reply(response, 409, Error(whyNot));
    };
  };
  server_->Post("/zero", command(&HttpActions::zero, "zero"));
  server_->Post("/tare", command(&HttpActions::tare, "tare"));

  server_->Get("/events", [this](const httplib::Request& request, httplib::Response& response) {
    if (streams_.fetch_add(1) >= MaxEventStreams) {
      streams_.fetch_sub(1);
      Reply(response, 503, Error("too many event streams"));
      return;
    }
    // A reader that comes back names the last event it had and gets the rest.
    uint64_t last = hub_.LastSequence();
    if (const auto resumed = WholeNumber(request.get_header_value("Last-Event-ID")))
      last = std::min<uint64_t>(last, static_cast<uint64_t>(std::max(*resumed, 0)));
    auto pending = std::make_shared<std::string>(
        last == hub_.LastSequence()
            ? EventText({last, "weight", ReadingJson(hub_.Reading()), {}})
            : std::string());
    response.set_header("Cache-Control", "no-cache");
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, last, pending](size_t, httplib::DataSink& sink) mutable {
          if (stopping_) return false;
          if (pending->empty()) {
            for (const auto& event : hub_.EventsAfter(last, StreamHeartbeat)) {
              *pending += EventText(event);
              last = event.sequence;
            }
            if (stopping_) return false;
            if (pending->empty()) *pending = ": still here\n\n";
          }
          const bool written = sink.write(pending->data(), pending->size());
          pending->clear();
          return written;
        },
        [this](bool) { streams_.fetch_sub(1); });
  });

  server_->set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (!response.body.empty()) return;
    const char* why = response.status == 404   ? "no such resource"
                      : response.status == 400 ? "bad request"
                                               : "the request was refused";
    Reply(response, response.status, Error(why));
  });
  server_->set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        Reply(response, 500, Error("the request failed"));
      });
}

}  // namespace scale
