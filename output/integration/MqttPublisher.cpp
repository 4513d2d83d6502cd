#include "output/integration/MqttPublisher.h"

#include <mosquitto.h>

#include <chrono>
#include <mutex>

namespace scale {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Weight messages go out at most ten a second: the newest waits its turn.
constexpr auto WeightSpacing = 100ms;
constexpr int KeepAliveSeconds = 30;

// A topic level may not hold the separators or the wildcards.
std::string TopicLevel(const std::string& name) {
  std::string level = name.empty() ? std::string("station") : name;
  for (char& c : level)
    if (c == '/' || c == '+' || c == '#') c = '_';
  return level;
}

}  // namespace

MqttPublisher::MqttPublisher(IntegrationHub& hub, MqttOptions options, MqttStore store)
    : hub_(hub), options_(std::move(options)), store_(std::move(store)) {}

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
  int result = MOSQ_ERR_SUCCESS;
  if (!options_.user.empty())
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
  mosquitto_reconnect_delay_set(client_, 1, 30, true);
  // A broker that cannot be reached now is tried again by the client's loop.
  mosquitto_connect_async(client_, options_.host.c_str(), options_.port, KeepAliveSeconds);
  mosquitto_loop_start(client_);
  thread_ = std::thread([this] { Run(); });
  return true;
}

void MqttPublisher::Stop() {
  if (!client_) return;
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (connected_) {
    // A clean goodbye sends no last will: say "offline" ourselves, and wait
    // a moment for the broker to take it.
    int messageId = 0;
    Publish(Topic("status"), "offline", 1, true, &messageId);
    const auto end = Clock::now() + 1s;
    for (bool taken = false; !taken && Clock::now() < end; std::this_thread::sleep_for(10ms)) {
      std::lock_guard lock(acksMutex_);
      for (int acknowledged : acks_) taken = taken || acknowledged == messageId;
    }
  }
  mosquitto_disconnect(client_);
  mosquitto_loop_stop(client_, false);
  mosquitto_destroy(client_);
  client_ = nullptr;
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
  // had are taken from the log.
  for (const std::string& section : store_.sections()) {
    const auto handed = handedOver_.find(section);
    const int32_t after = handed != handedOver_.end() ? handed->second : store_.acknowledged(section);
    for (const RecordedWeighing& weighing : store_.records(section, after)) PublishWeighing(weighing);
  }
}

void MqttPublisher::PublishWeighing(const RecordedWeighing& weighing) {
  const auto handed = handedOver_.find(weighing.section);
  if (handed != handedOver_.end()) {
    if (weighing.number < handed->second) return;
    // The same record again; a record rewritten for the same load goes out anew.
    if (weighing.number == handed->second && lastLine_[weighing.section] == weighing.line) return;
  }
  const std::string payload = WeighingJson(weighing);
  int messageId = 0;
  if (mosquitto_publish(client_, &messageId, Topic("weighing").c_str(),
                        static_cast<int>(payload.size()), payload.data(), 1,
                        false) != MOSQ_ERR_SUCCESS)
    return;  // not connected after all: the next connection publishes it
  inFlight_[messageId] = {weighing.section, weighing.number};
  handedOver_[weighing.section] = weighing.number;
  lastLine_[weighing.section] = weighing.line;
}

void MqttPublisher::TakeAcknowledgements() {
  std::vector<int> acks;
  {
    std::lock_guard lock(acksMutex_);
    acks.swap(acks_);
  }
  for (int messageId : acks) {
    const auto sent = inFlight_.find(messageId);
    if (sent == inFlight_.end()) continue;
    if (sent->second.number > store_.acknowledged(sent->second.section))
      store_.acknowledge(sent->second.section, sent->second.number);
    inFlight_.erase(sent);
  }
}

void MqttPublisher::ConnectCallback(mosquitto*, void* self, int result) {
  auto* publisher = static_cast<MqttPublisher*>(self);
  if (result != 0) return;
  publisher->connected_ = true;
  ++publisher->connections_;
}

void MqttPublisher::DisconnectCallback(mosquitto*, void* self, int) {
  static_cast<MqttPublisher*>(self)->connected_ = false;
}

void MqttPublisher::PublishCallback(mosquitto*, void* self, int messageId) {
  auto* publisher = static_cast<MqttPublisher*>(self);
  std::lock_guard lock(publisher->acksMutex_);
  publisher->acks_.push_back(messageId);
}

}  // namespace scale
