#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "output/integration/IntegrationHub.h"
#include "output/integration/MqttFailure.h"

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
  // The log's identity ("" for none) and its sections, as it stands now.
  std::function<std::string()> log;
  std::function<std::vector<std::string>()> sections;
  // Up to `limit` records of a section after a number, in order.
  std::function<WeighingsPage(const std::string& section, int32_t after, size_t limit)> records;
  // The last record of a log's section the broker acknowledged, kept across runs.
  std::function<int32_t(const std::string& log, const std::string& section)> acknowledged;
  std::function<void(const std::string& log, const std::string& section, int32_t number)> acknowledge;
};

// Publishes what the hub sees to an MQTT broker, under scales/<station>/:
//   weight    the reading, on change, at most ten a second, not retained
//   weighing  each record of the log, QoS 1
//   status    "online" / "offline", retained; "offline" is also the last will
// Nothing is lost while the broker cannot be reached: the log goes on, and
// on every connection the records after the last one the broker
// acknowledged (of the same log) are published, in order.
//
// Whatever ends a connection or an attempt (a refusal, TLS, an answer that
// is not MQTT, a broker gone), the next attempt follows after 1 s, then
// 2, 4 ... up to 60 s, for as long as the program runs. Each kind of
// failure is said once on stderr and to the status listener until a
// connection works again.
class MqttPublisher {
 public:
  MqttPublisher(IntegrationHub& hub, MqttOptions options, MqttStore store,
                std::function<void(const std::string&)> status = nullptr);
  ~MqttPublisher();
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;

  // Connects in the background; false, with the reason, when the client
  // cannot even be set up.
  bool Start(std::string& whyNot);
  // Says "offline", disconnects and ends both threads.
  void Stop();

  // The topic of a kind of message, e.g. "scales/till-1/weighing".
  std::string Topic(const char* kind) const;

  static constexpr auto FirstRetry = std::chrono::seconds(1);
  static constexpr auto LastRetry = std::chrono::seconds(60);

 private:
  struct Sent {
    std::string log;
    std::string section;
    int32_t number;
  };
  using Key = std::pair<std::string, std::string>;  // log, section

  // The connection's thread: attempts, the client's loop, the waits between.
  void Connect();
  void Report(const MqttFailure& failure);
  // The publishing thread: follows the hub.
  void Run();
  void OnConnected();
  void Publish(const std::string& topic, const std::string& payload, int qos, bool retain,
               int* messageId = nullptr);
  void PublishWeighing(const RecordedWeighing& weighing);
  void TakeAcknowledgements();

  static void ConnectCallback(mosquitto*, void* self, int result);
  static void DisconnectCallback(mosquitto*, void* self, int result);
  static void PublishCallback(mosquitto*, void* self, int messageId);
  static void LogCallback(mosquitto*, void* self, int level, const char* text);

  IntegrationHub& hub_;
  MqttOptions options_;
  MqttStore store_;
  std::function<void(const std::string&)> status_;
  mosquitto* client_ = nullptr;
  std::thread connecting_;
  std::thread publishing_;
  std::atomic<bool> stopping_{false};      // the publishing thread ends
  std::atomic<bool> disconnecting_{false};  // then the connection's
  std::mutex waitMutex_;
  std::condition_variable waitEnded_;
  std::atomic<bool> connected_{false};
  std::atomic<uint64_t> connections_{0};  // counts the connections made

  // Between the client's callbacks and the connection's thread.
  std::mutex callbackMutex_;
  int refusal_ = 0;         // the broker's refusal code of this attempt
  std::string lastError_;   // the last error the client logged
  std::vector<int> acks_;   // for the publishing thread

  // The connection's thread's own.
  MqttFailureKind reported_ = MqttFailureKind::None;

  // The publishing thread's own.
  std::map<int, Sent> inFlight_;         // message id -> record
  std::map<Key, int32_t> handedOver_;    // highest number given to the client
  std::map<Key, std::string> lastLine_;  // line of that number
};

}  // namespace scale
