#include "output/integration/Integrations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "base/SettingKeys.h"
#include "base/WeightText.h"
#include "base/Settings.h"
#include "engine/Commands.h"
#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "engine/serial/SerialProtocols.h"
#include "output/WeighingLog.h"
#include "output/integration/HttpInterface.h"
#include "output/integration/MqttPublisher.h"

namespace scale {
namespace {

int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::vector<std::string> ListOf(const std::string& text) {
  std::vector<std::string> items;
  std::string item;
  for (const char c : text + ",") {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!item.empty()) items.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  return items;
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "station";
  return name;
}

// Eight hex digits that tell this display from any other: of the machine's
// identity (cloned tills keep their host name, not their machine id) and of
// its settings file (displays side by side each have their own).
std::string InstanceTag() {
  std::string machine;
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream file(path);
    if (std::getline(file, machine) && !machine.empty()) break;
  }
  if (machine.empty()) machine = HostName();
  uint32_t hash = 2166136261u;  // FNV-1a
  for (const char c : machine + "\n" + SettingsFileName()) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 16777619u;
  }
  char text[9];
  std::snprintf(text, sizeof text, "%08x", hash);
  return text;
}

// Secrets sit in the settings file as the user wrote them: only the user
// should be able to read it.
void WarnIfOthersMayRead(const char* what) {
  const std::string path = SettingsFileName();
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)))
    std::fprintf(stderr,
                 "scale-display: %s is kept in %s, which other users can read; "
                 "chmod 600 it\n",
                 what, path.c_str());
}

}  // namespace

RecordedWeighing ToRecordedWeighing(const LogRecord& record) {
  RecordedWeighing weighing;
  weighing.section = record.Section;
  weighing.number = record.Number;
  weighing.line = record.Line;
  weighing.log = record.Log;
  // Every kind of record line gives its weight after "Vezom": "   1,234 kg",
  // "=1,500 kg", or with a tare after a tab.
  const size_t vezom = record.Line.find("Vezom");
  if (vezom != std::string::npos) {
    const size_t start = record.Line.find_first_not_of(" =", vezom + 5);
    const std::string weight = start == std::string::npos ? "" : record.Line.substr(start);
    if (const auto parsed = ParseWeightText(weight.substr(0, weight.find('\t')))) {
      weighing.value = parsed->value;
      weighing.unit = parsed->unit;
    }
  }
  // The stamp's moment holds the zone it was weighed in; a record from
  // before stamps has only its line's text, read in this locale and zone.
  if (!record.Instant.empty())
    weighing.time = record.Instant;
  else if (record.When)
    weighing.time = IsoInstant(*record.When);
  weighing.revision = record.Revision;
  return weighing;
}

MqttMark AcknowledgedIn(const std::string& mark, const std::string& logAtStart,
                        const std::string& log) {
  const size_t blank = mark.find(' ');
  std::string markedLog = blank == std::string::npos ? "" : mark.substr(blank + 1);
  markedLog.erase(0, markedLog.find_first_not_of(' '));
  if (markedLog.empty()) markedLog = logAtStart;
  if (markedLog != log) return {};
  const std::string version = mark.substr(0, blank);
  const size_t dot = version.find('.');
  return {ProfileNumber(version), dot == std::string::npos ? 0 : ProfileNumber(version.substr(dot + 1))};
}

std::string MarkText(MqttMark mark, const std::string& log) {
  const std::string revision = mark.revision != 0 ? "." + std::to_string(mark.revision) : "";
  return std::to_string(mark.number) + revision + " " + log;
}

std::optional<int> PortSetting(const NumberSetting& setting, std::string& whyNot) {
  const std::string text = ReadTextSetting(setting.Section, setting.Key);
  if (text.empty()) return setting.Default;
  const bool digits = text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos;
  const int port = digits ? std::stoi(text) : 0;
  if (port >= 1 && port <= 65535) return port;
  whyNot = std::string(setting.Key) + "=" + text + " is not a port number (1 to 65535)";
  return std::nullopt;
}

Integrations::Integrations(FrontEnd& shown, WeighingLog& log)
    : shown_(shown), log_(log), hub_(SteadyMilliseconds) {
  httpOn_ = ReadSetting(setting::HttpOn) != 0;
  tills_.odoo = ReadSetting(setting::OdooProxy) != 0;
  tills_.takePos = ReadSetting(setting::TakePos) != 0;
  mqttOn_ = ReadSetting(setting::MqttOn) != 0;
}

Integrations::~Integrations() { Stop(); }

bool Integrations::Wanted() const { return ServingHttp() || mqttOn_; }

bool Integrations::ServingHttp() const { return httpOn_ || tills_.odoo || tills_.takePos; }

int Integrations::HttpPort() const { return http_ ? http_->Port() : 0; }

void Integrations::Start() {
  log_.SetRecordListener([this](const LogRecord& record) { hub_.Recorded(ToRecordedWeighing(record)); });
  const auto records = [this](const std::string& section, int32_t after, size_t limit) {
    const LogSnapshot snapshot = log_.Snapshot(section, after, limit);
    WeighingsPage page;
    page.more = snapshot.More;
    page.last = snapshot.Highest;
    for (const LogRecord& record : snapshot.Records) page.weighings.push_back(ToRecordedWeighing(record));
    return page;
  };
  std::string whyNot;

  if (ServingHttp()) {
    HttpOptions options;
    options.ownRoutes = httpOn_;
    options.tills = tills_;
    const std::string address = ReadTextSetting(setting::HttpAddress);
    if (!address.empty()) options.address = address;
    options.token = ReadTextSetting(setting::HttpToken);
    options.origins = ListOf(ReadTextSetting(setting::HttpOrigins));
    // Any page may read the weight on a loopback address by default: it
    // never leaves this computer, and it is no secret. The log is for the
    // pages listed by name.
    if (options.origins.empty() && LoopbackAddress(options.address)) options.origins = {"*"};
    if (!options.token.empty()) WarnIfOthersMayRead(setting::HttpToken.Key);
    const std::optional<int> port = PortSetting(setting::HttpPort, whyNot);
    if (port) {
      options.port = *port;
      http_ = std::make_unique<HttpInterface>(
          hub_, HttpActions{[] { return SendCommand(ZeroCommand); },
                            [] { return SendCommand(TareCommand); }, records},
          options);
    }
    if (http_ && http_->Start(whyNot)) {
      const std::string url = "http://" + options.address + ":" + std::to_string(http_->Port());
      if (httpOn_) std::fprintf(stderr, "scale-display: JSON interface on %s/weight\n", url.c_str());
      if (tills_.odoo) std::fprintf(stderr, "scale-display: Odoo's hardware proxy on %s\n", url.c_str());
      if (tills_.takePos)
        std::fprintf(stderr, "scale-display: TakePOS scale on %s/scale/index.php\n", url.c_str());
    } else {
      std::fprintf(stderr, "scale-display: the JSON interface is off: %s\n", whyNot.c_str());
      http_.reset();
    }
  }

  if (mqttOn_) {
    whyNot.clear();
    MqttOptions options;
    options.host = ReadTextSetting(setting::MqttHost);
    options.user = ReadTextSetting(setting::MqttUser);
    options.password = ReadTextSetting(setting::MqttPassword);
    options.tls = ReadSetting(setting::MqttTls) != 0;
    const std::string tag = InstanceTag();
    options.station = ReadTextSetting(setting::MqttStation);
    if (options.station.empty()) options.station = HostName() + "-" + tag;
    if (const std::string prefix = ReadTextSetting(setting::MqttPrefix); !prefix.empty())
      options.prefix = prefix;
    options.clientId = "scale-display-" + tag;
    if (!options.password.empty()) WarnIfOthersMayRead(setting::MqttPassword.Key);
    // The broker's marks belong to a log: a log moved away and started
    // again is published from its first record.
    const std::string logAtStart = log_.Snapshot("", 0, 0).Log;
    MqttStore store{[this] { return log_.Snapshot("", 0, 0).Log; },
                    [this] { return log_.Snapshot("", 0, 0).Sections; }, records,
                    [logAtStart](const std::string& log, const std::string& section) {
                      return AcknowledgedIn(ReadTextSetting(setting::MqttAckedSection, section),
                                            logAtStart, log);
                    },
                    [](const std::string& log, const std::string& section, MqttMark mark) {
                      WriteTextSetting(setting::MqttAckedSection, section, MarkText(mark, log));
                    }};
    const std::optional<int> port = PortSetting(setting::MqttPort, whyNot);
    std::string levelsWrong;
    if (!ValidTopicLevels(options.prefix, levelsWrong))
      whyNot = std::string(setting::MqttPrefix.Key) + "=" + options.prefix + " makes no topic: " + levelsWrong;
    else if (!ValidTopicLevels(options.station, levelsWrong))
      whyNot = std::string(setting::MqttStation.Key) + "=" + options.station + " makes no topic: " + levelsWrong;
    if (port && whyNot.empty()) {
      options.port = *port;
      mqtt_ = std::make_unique<MqttPublisher>(
          hub_, options, store, [this](const std::string& status) { shown_.ShowIntegrationStatus(status); });
    }
    if (mqtt_ && mqtt_->Start(whyNot)) {
      std::fprintf(stderr, "scale-display: MQTT to %s:%d as %s (client id %s)\n",
                   options.host.c_str(), options.port, mqtt_->Topic("#").c_str(),
                   mqtt_->ClientId().c_str());
    } else {
      std::fprintf(stderr, "scale-display: MQTT is off: %s\n", whyNot.c_str());
      mqtt_.reset();
    }
  }
}

void Integrations::Stop() {
  // Readers waiting on the hub stop waiting.
  hub_.Close();
  if (mqtt_) mqtt_->Stop();
  if (http_) http_->Stop();
  mqtt_.reset();
  http_.reset();
  log_.SetRecordListener(nullptr);
}

void Integrations::ShowReading(const Reading& reading) {
  hub_.ShowReading(reading);
  shown_.ShowReading(reading);
}

void Integrations::SetCaption(Control control, const std::string& text) {
  hub_.SetCaption(control, text);
  shown_.SetCaption(control, text);
}

void Integrations::ShowStatus(uint8_t status) {
  hub_.ShowStatus(status);
  shown_.ShowStatus(status);
}

void Integrations::ShowConnection(bool connected) {
  hub_.ShowConnection(connected);
  shown_.ShowConnection(connected);
}

}  // namespace scale
