// A shop's fleet on one broker: N headless stations (scale-display
// --settings DIR, each with a simulated polled scale whose loads come and
// go, one record every 4 s) publishing into one mosquitto, a collector
// subscribed to every station's weighings (QoS 1, a lasting session), in a
// network namespace of its own.
//   fleet_bench --stations N [--outage S]
// After a warm-up: each station's CPU and private memory (PSS), and the
// broker's CPU, over a steady stretch. Then the broker stops for S seconds
// (30 by default) while the logs go on; a few stations are killed (SIGKILL)
// meanwhile and started again. From the broker's return: the time until
// every record written before it reached the collector. At the end, every
// station stopped, each log against what the collector got: records lost
// (no message of their newest version) and messages duplicated.
#include <mosquitto.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/IniFile.h"
#include "output/LogSnapshot.h"
#include "support/Bench.h"
#include "support/RawHttp.h"

namespace {

using namespace bench;
using namespace std::chrono_literals;

const char* const Section = "Настольные весы серии DQ-E (протокол N2)";

// "number": 42 of a message; -1 when missing.
long Field(const std::string& json, const char* name) {
  const std::string key = std::string("\"") + name + "\": ";
  const size_t at = json.find(key);
  return at == std::string::npos ? -1 : std::atol(json.c_str() + at + key.size());
}

// Subscribed to scales/+/weighing in a lasting session: what came, by
// station and number, the newest revision of each and how many messages.
class Collector {
 public:
  explicit Collector(int port) {
    mosquitto_lib_init();
    client_ = mosquitto_new("fleet-collector", false, this);
    if (!client_) Fail("cannot make the collector's client");
    mosquitto_connect_callback_set(client_, [](mosquitto* client, void*, int result) {
      if (result == 0) mosquitto_subscribe(client, nullptr, "scales/+/weighing", 1);
    });
    mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* message) {
      static_cast<Collector*>(self)->Take(message);
    });
    mosquitto_reconnect_delay_set(client_, 1, 1, false);
    if (mosquitto_connect(client_, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS)
      Fail("the collector cannot connect");
    mosquitto_loop_start(client_);
  }
  ~Collector() {
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
  }
  // The newest revision received of a station's record; 0: none.
  int Revision(const std::string& station, long number) {
    std::lock_guard lock(mutex_);
    const auto found = newest_.find({station, number});
    return found == newest_.end() ? 0 : found->second;
  }
  long Messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  long Duplicated() {
    std::lock_guard lock(mutex_);
    return messages_ - static_cast<long>(versions_.size());
  }

 private:
  void Take(const mosquitto_message* message) {
    const std::string topic = message->topic;
    const std::string station = topic.substr(7, topic.rfind('/') - 7);  // scales/<station>/weighing
    const std::string payload(static_cast<const char*>(message->payload),
                              static_cast<size_t>(message->payloadlen));
    const long number = Field(payload, "number");
    const int revision = static_cast<int>(Field(payload, "revision"));
    std::lock_guard lock(mutex_);
    ++messages_;
    versions_.insert({station, number, revision});
    int& newest = newest_[{station, number}];
    newest = std::max(newest, revision);
  }

  mosquitto* client_ = nullptr;
  std::mutex mutex_;
  long messages_ = 0;
  std::set<std::tuple<std::string, long, int>> versions_;
  std::map<std::pair<std::string, long>, int> newest_;
};

// The records of a station's log: number -> revision.
std::map<long, int> LogRecords(const std::string& path) {
  std::map<long, int> records;
  locale_t locale = newlocale(LC_TIME_MASK, "C", nullptr);
  for (int32_t after = 0;;) {
    const scale::LogSnapshot page = scale::ReadLogSnapshot(path, Section, after, 1000, locale);
    for (const scale::LogRecord& record : page.Records) records[record.Number] = record.Revision;
    if (!page.More || page.Records.empty()) break;
    after = page.Records.back().Number;
  }
  freelocale(locale);
  return records;
}

// Private memory as the kernel shares it out: Pss of smaps_rollup, in kB.
long PssKb(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line))
    if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
  return -1;
}

class Broker {
 public:
  Broker(const TempFolder& dir, int port) : dir_(dir) {
    // A collector's broker: its queue unbounded, so that a shop's outage
    // fits whatever its length; the session kept across the restart.
    std::ofstream(dir.File("mosquitto.conf"))
        << "listener " << port << " 127.0.0.1\nallow_anonymous true\nmax_queued_messages 0\n"
        << "persistence true\npersistence_location " << dir.Path() << "/\nuser root\n";
  }
  void Start() {
    Child::Options options;
    options.stderrFile = dir_.File("broker.err");
    process_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/sbin/mosquitto", "-c", dir_.File("mosquitto.conf")}, options);
  }
  void Stop() {
    if (process_) process_->Stop(10s);
    process_.reset();
  }
  pid_t Pid() const { return process_ ? process_->Pid() : -1; }

 private:
  const TempFolder& dir_;
  std::unique_ptr<Child> process_;
};

// One station: its folder, its scale, its display.
class Station {
 public:
  Station(int index, int brokerPort, int seconds) : name_("fleet-" + std::to_string(index)) {
    // Loads of 1.5 and 2.5 kg, on and off every 2 s, the stations out of step.
    steps_ = "wait " + std::to_string((index * 37) % 4000 / 1000.0) + ";";
    for (int at = 0; at < seconds + 60; at += 8)
      steps_ += "weight 1.5;wait 2;weight 0;wait 2;weight 2.5;wait 2;weight 0;wait 2;";
    scale::IniFile settings(home_.File("scale-display.ini"));
    if (!settings.Write({{"Base", "COM_Port", "7"},
                         {"Base", "COM_Protocol", "1"},
                         {"Integration", "Mqtt_On", "1"},
                         {"Integration", "Mqtt_Host", "127.0.0.1"},
                         {"Integration", "Mqtt_Port", std::to_string(brokerPort)},
                         {"Integration", "Mqtt_Station", name_}}))
      Fail("cannot write a station's settings");
    Child::Options quiet;
    quiet.stdoutPipe = true;
    scale_ = std::make_unique<Child>(
        std::vector<std::string>{BuildDir() + "/scale-sim", "--protocol", "1", "--link",
                                 home_.File("COM7"), "--script", steps_},
        quiet);
    std::string line;
    if (!scale_->ReadLine(line, 10s)) Fail("scale-sim did not start");
    Start();
  }
  void Start() {
    Child::Options options;
    options.environment = {"LC_ALL=ru_RU.UTF-8"};
    options.stderrFile = home_.File("display.err." + std::to_string(++starts_));
    display_ = std::make_unique<Child>(
        std::vector<std::string>{BuildDir() + "/scale-display", "--headless", "--settings",
                                 home_.Path()},
        options);
  }
  void Kill() {
    kill(display_->Pid(), SIGKILL);
    display_->Stop(5s);
  }
  void Stop() {
    if (display_) display_->Stop(10s);
    if (scale_) scale_->Stop(5s);
  }
  pid_t Pid() const { return display_->Pid(); }
  const std::string& Name() const { return name_; }
  std::string Log() const { return home_.File("scale-display.txt"); }

 private:
  TempFolder home_;
  std::string name_;
  std::string steps_;
  std::unique_ptr<Child> scale_;
  std::unique_ptr<Child> display_;
  int starts_ = 0;
};

// Records of a station's log not (yet) received in their newest version.
long Missing(Collector& collector, const Station& station, const std::map<long, int>& records) {
  long missing = 0;
  for (const auto& [number, revision] : records)
    if (collector.Revision(station.Name(), number) < revision) ++missing;
  return missing;
}

void Fleet(int count, int outageSeconds) {
  TempFolder brokerDir;
  const int port = scale::testing::FreeLoopbackPort();
  Broker broker(brokerDir, port);
  broker.Start();
  std::this_thread::sleep_for(500ms);
  Collector collector(port);
  std::vector<std::unique_ptr<Station>> stations;
  const int seconds = 60 + outageSeconds;
  for (int i = 0; i < count; ++i) stations.push_back(std::make_unique<Station>(i, port, seconds));
  Note("%d stations started", count);
  std::this_thread::sleep_for(15s);

  // A steady stretch: the stations' and the broker's CPU, the stations' PSS.
  std::vector<ProcessWatch> watches;
  for (const auto& station : stations) watches.emplace_back(station->Pid());
  ProcessWatch brokerWatch(broker.Pid());
  std::this_thread::sleep_for(20s);
  std::vector<double> cpu, pss;
  for (size_t i = 0; i < stations.size(); ++i) {
    watches[i].Sample();
    cpu.push_back(100 * watches[i].StatCpuSeconds() / watches[i].Elapsed());
    pss.push_back(PssKb(stations[i]->Pid()) / 1024.0);
  }
  brokerWatch.Sample();
  const double brokerCpu = 100 * brokerWatch.StatCpuSeconds() / brokerWatch.Elapsed();

  // The outage; a few stations killed in it and started again.
  broker.Stop();
  Note("broker stopped");
  std::this_thread::sleep_for(std::chrono::seconds(outageSeconds / 2));
  const size_t killed = std::max<size_t>(1, stations.size() / 20);
  for (size_t i = 0; i < killed; ++i) stations[i * stations.size() / killed]->Kill();
  std::this_thread::sleep_for(2s);
  for (size_t i = 0; i < killed; ++i) stations[i * stations.size() / killed]->Start();
  Note("%zu stations killed and started again", killed);
  std::this_thread::sleep_for(std::chrono::seconds(outageSeconds - outageSeconds / 2 - 2));

  // Every record written before the broker is back, then how long until
  // the collector has all of them.
  std::vector<std::map<long, int>> backlog;
  for (const auto& station : stations) backlog.push_back(LogRecords(station->Log()));
  broker.Start();
  const auto back = Clock::now();
  Note("broker started again");
  double delivered = -1;
  while (Clock::now() - back < 120s) {
    long missing = 0;
    for (size_t i = 0; i < stations.size() && missing == 0; ++i)
      missing += Missing(collector, *stations[i], backlog[i]);
    if (missing == 0) {
      delivered = Seconds(Clock::now() - back);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  if (delivered < 0) Note("the backlog was not delivered within 120 s");
  std::this_thread::sleep_for(10s);
  const long brokerRss = StatusKb(broker.Pid(), "VmHWM");

  for (const auto& station : stations) station->Stop();
  std::this_thread::sleep_for(3s);
  long records = 0, lost = 0;
  for (const auto& station : stations) {
    const std::map<long, int> all = LogRecords(station->Log());
    records += static_cast<long>(all.size());
    lost += Missing(collector, *station, all);
  }
  broker.Stop();
  Note("%ld records in %d logs, %ld messages, %ld lost, %ld duplicated; backlog %.2f s", records,
       count, collector.Messages(), lost, collector.Duplicated(), delivered);
  const std::string key = "fleet." + std::to_string(count) + ".";
  Result(key + "station_cpu_pct", Median(cpu));
  Result(key + "station_cpu_max_pct", *std::max_element(cpu.begin(), cpu.end()));
  Result(key + "station_pss_mb", Median(pss));
  Result(key + "station_pss_max_mb", *std::max_element(pss.begin(), pss.end()));
  Result(key + "broker_cpu_pct", brokerCpu);
  Result(key + "broker_rss_mb", brokerRss / 1024.0);
  Result(key + "backlog_s", delivered);
  Result(key + "records", static_cast<double>(records));
  Result(key + "lost", static_cast<double>(lost));
  Result(key + "duplicated", static_cast<double>(collector.Duplicated()));
  Result(key + "killed", static_cast<double>(killed));
}

}  // namespace

int main(int argc, char** argv) {
  RunInPrivateNetwork(argc, argv);
  int stations = 10, outage = 30;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--stations")) stations = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--outage")) outage = std::atoi(argv[i + 1]);
  }
  if (stations < 1 || outage < 4) Fail("--stations 1 or more, --outage 4 s or more");
  Note("load before: %s", LoadAverage().c_str());
  Fleet(stations, outage);
  Note("load after: %s", LoadAverage().c_str());
  return 0;
}
