#pragma once
#include <atomic>
#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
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
  std::string prefix = "scales";  // the topics' first levels
  std::string station;            // the levels under the prefix
  // The broker tells clients apart by it: one of each display. "" makes
  // one of the prefix and the station.
  std::string clientId;
};

// Whether a prefix or a station name makes topic levels: "shop1/till1" is
// two; no empty level, no wildcard (+, #), no NUL. False, with the reason.
bool ValidTopicLevels(const std::string& levels, std::string& whyNot);

// A version of a record: its number, and its revision under that number.
struct MqttMark {
  int32_t number = 0;
  int32_t revision = 0;
  auto operator<=>(const MqttMark&) const = default;
};

// What the publisher asks of the weighing log and the settings file.
struct MqttStore {
  // The log's identity ("" for none) and its sections, as it stands now.
  std::function<std::string()> log;
  std::function<std::vector<std::string>()> sections;
  // Up to `limit` records of a section after a number, in order.
  std::function<WeighingsPage(const std::string& section, int32_t after, size_t limit)> records;
  // The newest version of a log's section up to which the broker
  // acknowledged every record, kept across runs.
  std::function<MqttMark(const std::string& log, const std::string& section)> acknowledged;
  std::function<void(const std::string& log, const std::string& section, MqttMark mark)> acknowledge;
};

// Publishes what the hub sees to an MQTT broker (MQTT 5, or 3.1.1 for a
// broker without it), under <prefix>/<station>/:
//   weight    the reading, on change, at most ten a second, not retained
//   weighing  each version of each record of the log, QoS 1
//   status    "online" / "offline", retained; "offline" is also the last will
//   info      what the station runs, JSON, retained
// Nothing is lost while the broker cannot be reached: the log goes on, and
// on every connection the records after the newest version the broker
// acknowledged (of the same log) are published, in order, at most Window
// unacknowledged at a time, while live messages go first. The mark is
// written at most once a second: a crash sends again only records the
// broker already has.
//
// Whatever ends a connection or an attempt (a refusal, TLS, an answer that
// is not MQTT, a broker gone, another client with this one's id), the next
// attempt follows after a wait drawn from the second half of 1 s, then 2,
// 4 ... up to 60 s (8 s while the broker cannot be reached or went away),
// for as long as the program runs; only a connection that stood for a
// while starts the waits over. Each kind of failure is said once on stderr
// and to the status listener until a connection works again.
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
  // Says "offline", writes the mark, disconnects and ends both threads.
  void Stop();

  // The topic of a kind of message, e.g. "scales/till-1/weighing".
  std::string Topic(const char* kind) const;
  const std::string& ClientId() const { return options_.clientId; }

  static constexpr auto FirstRetry = std::chrono::seconds(1);
  static constexpr auto LastRetry = std::chrono::seconds(60);
  // The longest wait while the broker cannot be reached or went away.
  static constexpr auto AwayRetry = std::chrono::seconds(8);
  // Weighings handed to the client and not yet acknowledged, at most.
  static constexpr size_t Window = 20;

 private:
  using Key = std::pair<std::string, std::string>;  // log, section
  // A log's section as the publishing thread follows it.
  struct Journal {
    MqttMark handed;    // every version up to it handed to the client, in order
    MqttMark acked;     // every version up to it acknowledged by the broker
    MqttMark written;   // the mark as last written
    // Versions handed and not yet counted into `acked`: whether each is
    // acknowledged. Live ones may lie past `handed`.
    std::map<MqttMark, bool> open;
    bool caughtUp = false;  // `handed` is the newest in the log
  };
  struct Sent {
    Key key;
    MqttMark version;
  };
  // The sections of a log being read from their journals' `handed` on.
  struct CatchUp {
    CatchUp(std::string log, std::vector<std::string> sections, size_t at = 0)
        : log(std::move(log)), sections(std::move(sections)), at(at) {}
    std::string log;
    std::vector<std::string> sections;
    size_t at = 0;
    std::deque<RecordedWeighing> page;
    bool read = false;  // the section's first page was read
    bool more = true;
    bool again = false;  // looked once more past versions sent live
    int32_t after = 0;
    // Progress, said on stderr for a long one.
    int32_t behind = 0;
    int32_t sent = 0;
    std::chrono::steady_clock::time_point started, said;
  };

  // The connection's thread: attempts, the client's loop, the waits between.
  void Connect();
  // One turn of the client's loop while the broker has not answered yet,
  // noting the first bytes that came before the library reads them.
  int LoopBeforeAnswer(std::string& firstBytes);
  void Report(const MqttFailure& failure);
  // The publishing thread: follows the hub and the log.
  void Run();
  void OnConnected();
  // Reads the log's sections again from what each handed over.
  void StartCatchUp();
  void Publish(const std::string& topic, const std::string& payload, int qos, bool retain,
               int* messageId = nullptr);
  void PublishInfo(const std::string& scale);
  Journal& JournalOf(const Key& key);
  // Each false when the client took nothing.
  bool Send(const RecordedWeighing& weighing, Journal& journal);
  bool SendLive(const RecordedWeighing& weighing);
  // Hands on the next records of the catch-up while the window has room.
  bool CatchUpStep();
  void TakeAcknowledgements();
  void WriteMarks(bool now);
  bool WindowFull() const { return inFlight_.size() >= Window; }

  static void ConnectCallback(mosquitto*, void* self, int result);
  static void DisconnectCallback(mosquitto*, void* self, int result);
  static void PublishCallback(mosquitto*, void* self, int messageId);
  static void LogCallback(mosquitto*, void* self, int level, const char* text);

  IntegrationHub& hub_;
  MqttOptions options_;
  std::string root_;  // prefix/station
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
  int refusal_ = 0;          // the broker's refusal code of this attempt
  int disconnectReason_ = 0;  // the broker's reason for ending the connection
  std::string lastError_;    // the last error the client logged
  std::vector<int> acks_;    // for the publishing thread

  // The connection's thread's own.
  MqttFailureKind reported_ = MqttFailureKind::None;

  // The publishing thread's own.
  std::map<int, Sent> inFlight_;  // message id -> version
  std::map<Key, Journal> journals_;
  std::deque<RecordedWeighing> live_;  // live weighings waiting for room
  std::optional<CatchUp> catchUp_;
  bool lookAgain_ = false;  // records were left to a catch-up that may have passed them
  std::chrono::steady_clock::time_point marksWritten_{};
};

}  // namespace scale
