#include "output/integration/MqttPublisher.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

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

// A topic level may not hold the separators or the wildcards.
std::string TopicLevel(const std::string& name) {
  std::string level = name.empty() ? std::string("station") : name;
  for (char& c : level)
    if (c == '/' || c == '+' || c == '#') c = '_';
  return level;
}

}  // namespace

MqttPublisher::MqttPublisher(IntegrationHub& hub, MqttOptions options, MqttStore store,
                             std::function<void(const std::string&)> status)
    : hub_(hub), options_(std::move(options)), store_(std::move(store)), status_(std::move(status)) {}

MqttPublisher::~MqttPublisher() { Stop(); }

std::string MqttPublisher::Topic(const char* kind) const {
  return "scales/" + TopicLevel(options_.station) + "/" + kind;
}

bool MqttPublisher::Start(std::string& whyNot) {
  static std::once_flag libraryStarted;
  std::call_once(libraryStarted, [] { mosquitto_lib_init(); });
  if (options_.host.empty()) {
    whyNot = "Mqtt_Host is not set";
    return false;
  }
  const std::string clientId = "scale-display-" + TopicLevel(options_.station);
  client_ = mosquitto_new(clientId.c_str(), true, this);
  if (!client_) {
    whyNot = "cannot make an MQTT client";
    return false;
  }
  mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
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
  auto wait = std::chrono::seconds(FirstRetry);
  for (bool first = true; !disconnecting_; first = false) {
    {
      std::lock_guard lock(callbackMutex_);
      refusal_ = 0;
      lastError_.clear();
    }
    const uint64_t connectionsBefore = connections_;
    errno = 0;
    int result = first ? mosquitto_connect_async(client_, options_.host.c_str(), options_.port,
                                                 KeepAliveSeconds)
                       : mosquitto_reconnect_async(client_);
    int error = errno;
    while (result == MOSQ_ERR_SUCCESS && !disconnecting_) {
      errno = 0;
      result = mosquitto_loop(client_, LoopMilliseconds, 1);
      error = errno;
      if (connections_ != connectionsBefore && reported_ != MqttFailureKind::None) {
        reported_ = MqttFailureKind::None;
        std::fprintf(stderr, "scale-display: MQTT broker %s: connected\n", broker.c_str());
        if (status_) status_("");
      }
    }
    connected_ = false;
    if (disconnecting_) break;
    const bool wasConnected = connections_ != connectionsBefore;
    MqttFailure failure;
    {
      std::lock_guard lock(callbackMutex_);
      failure = ClassifyMqttFailure(result, error, refusal_, lastError_, wasConnected);
    }
    Report(failure);
    // A connection that worked starts the waits over.
    if (wasConnected) wait = FirstRetry;
    std::unique_lock lock(waitMutex_);
    waitEnded_.wait_for(lock, wait, [this] { return disconnecting_.load(); });
    wait = std::min<std::chrono::seconds>(wait * 2, LastRetry);
  }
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

void MqttPublisher::Run() {
  uint64_t seenConnections = 0;
  uint64_t lastEvent = hub_.LastSequence();
  std::string pendingWeight;
  Clock::time_point lastWeight{};
  while (!stopping_) {
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        lastWeight + WeightSpacing - Clock::now());
    if (pendingWeight.empty() || wait < 0ms) wait = pendingWeight.empty() ? 500ms : 0ms;
    const std::vector<IntegrationHub::Event> events = hub_.EventsAfter(lastEvent, wait);
    // A reading that turned stale is news too.
    hub_.Refresh();
    TakeAcknowledgements();
    if (connected_ && connections_ != seenConnections) {
      seenConnections = connections_;
      OnConnected();
      pendingWeight = ReadingJson(hub_.Reading());
    }
    for (const IntegrationHub::Event& event : events) {
      lastEvent = event.sequence;
      // While the broker is away the log keeps the records; the next
      // connection publishes them.
      if (!connected_) continue;
      if (event.name == "weight")
        pendingWeight = event.json;
      else
        PublishWeighing(event.weighing);
    }
    if (connected_ && !pendingWeight.empty() && Clock::now() - lastWeight >= WeightSpacing) {
      Publish(Topic("weight"), pendingWeight, 0, false);
      pendingWeight.clear();
      lastWeight = Clock::now();
    }
  }
}

void MqttPublisher::OnConnected() {
  Publish(Topic("status"), "online", 1, true);
  // Records the client still holds go again with it; only those it never
  // had are taken from the log, from the first of a log the broker never saw.
  const std::string log = store_.log();
  for (const std::string& section : store_.sections()) {
    const auto handed = handedOver_.find({log, section});
    int32_t after = handed != handedOver_.end() ? handed->second : store_.acknowledged(log, section);
    for (bool more = true; more && connected_;) {
      const WeighingsPage page = store_.records(section, after, CatchUpPage);
      for (const RecordedWeighing& weighing : page.weighings) PublishWeighing(weighing);
      more = page.more && !page.weighings.empty();
      if (more) after = page.weighings.back().number;
    }
  }
}

void MqttPublisher::PublishWeighing(const RecordedWeighing& weighing) {
  const Key key{weighing.log, weighing.section};
  const auto handed = handedOver_.find(key);
  if (handed != handedOver_.end()) {
    if (weighing.number < handed->second) return;
    // The same record again; a record rewritten for the same load goes out anew.
    if (weighing.number == handed->second && lastLine_[key] == weighing.line) return;
  }
  const std::string payload = WeighingJson(weighing);
  int messageId = 0;
  if (mosquitto_publish(client_, &messageId, Topic("weighing").c_str(),
                        static_cast<int>(payload.size()), payload.data(), 1,
                        false) != MOSQ_ERR_SUCCESS)
    return;  // not connected after all: the next connection publishes it
  inFlight_[messageId] = {weighing.log, weighing.section, weighing.number};
  handedOver_[key] = weighing.number;
  lastLine_[key] = weighing.line;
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
    const Sent& record = sent->second;
    if (record.number > store_.acknowledged(record.log, record.section))
      store_.acknowledge(record.log, record.section, record.number);
    inFlight_.erase(sent);
  }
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
}

void MqttPublisher::DisconnectCallback(mosquitto*, void* self, int) {
  static_cast<MqttPublisher*>(self)->connected_ = false;
}

void MqttPublisher::PublishCallback(mosquitto*, void* self, int messageId) {
  auto* publisher = static_cast<MqttPublisher*>(self);
  std::lock_guard lock(publisher->callbackMutex_);
  publisher->acks_.push_back(messageId);
}

void MqttPublisher::LogCallback(mosquitto*, void* self, int level, const char* text) {
  if (level != MOSQ_LOG_ERR || !text) return;
  auto* publisher = static_cast<MqttPublisher*>(self);
  std::lock_guard lock(publisher->callbackMutex_);
  publisher->lastError_ = text;
}

}  // namespace scale
