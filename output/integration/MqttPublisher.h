#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "output/integration/IntegrationHub.h"

struct mosquitto;

namespace scale {

struct MqttOptions {
  std::string host;
  int port = 1883;
  std::string user;
  std::string password;  // never printed
  bool tls = false;
  std::string station;  // the topics' level under "scales/"
};

// What the publisher asks of the weighing log and the settings file.
struct MqttStore {
  // The log's sections, and a section's records after a number, in order.
  std::function<std::vector<std::string>()> sections;
  std::function<std::vector<RecordedWeighing>(const std::string& section, int32_t after)> records;
  // The last record of a section the broker acknowledged, kept across runs.
  std::function<int32_t(const std::string& section)> acknowledged;
  std::function<void(const std::string& section, int32_t number)> acknowledge;
};

// Publishes what the hub sees to an MQTT broker, under scales/<station>/:
//   weight    the reading, on change, at most ten a second, not retained
//   weighing  each record of the log, QoS 1
//   status    "online" / "offline", retained; "offline" is also the last will
// Nothing is lost while the broker cannot be reached: the log goes on, and
// on every connection the records after the last one the broker
// acknowledged are published, in order.
class MqttPublisher {
 public:
  MqttPublisher(IntegrationHub& hub, MqttOptions options, MqttStore store);
  ~MqttPublisher();
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;

  // Connects in the background (and again whenever the broker goes away);
  // false, with the reason, when the client cannot even be set up.
  bool Start(std::string& whyNot);
  // Says "offline", disconnects and ends the publishing thread.
  void Stop();

  // The topic of a kind of message, e.g. "scales/till-1/weighing".
  std::string Topic(const char* kind) const;

 private:
  struct Sent {
    std::string section;
    int32_t number;
  };

  void Run();
  void OnConnected();
  void Publish(const std::string& topic, const std::string& payload, int qos, bool retain,
               int* messageId = nullptr);
  void PublishWeighing(const RecordedWeighing& weighing);
  void TakeAcknowledgements();

  static void ConnectCallback(mosquitto*, void* self, int result);
  static void DisconnectCallback(mosquitto*, void* self, int result);
  static void PublishCallback(mosquitto*, void* self, int messageId);

  IntegrationHub& hub_;
  MqttOptions options_;
  MqttStore store_;
  mosquitto* client_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> connected_{false};
  std::atomic<uint64_t> connections_{0};  // counts the connections made

  // Between the client's callbacks and the publishing thread.
  std::mutex acksMutex_;
  std::vector<int> acks_;

  // The publishing thread's own.
  std::map<int, Sent> inFlight_;                  // message id -> record
  std::map<std::string, int32_t> handedOver_;     // section -> highest number given to the client
  std::map<std::string, std::string> lastLine_;   // section -> line of that number
};

}  // namespace scale
