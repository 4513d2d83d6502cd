#include "output/integration/Integrations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "base/Settings.h"
#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "engine/serial/SerialProtocols.h"
#include "links/NetLink.h"
#include "output/WeighingLog.h"
#include "output/integration/HttpInterface.h"
#include "output/integration/MqttPublisher.h"
#include "output/integration/WeightText.h"

namespace scale {
namespace {

constexpr const char* IntegrationSection = "Integration";
// The last record of each log section the broker acknowledged, by section.
constexpr const char* AcknowledgedSection = "Mqtt_Acked";

int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A printing scale sends its weight with each registration only, so its
// last weight stands until the next one.
bool PrintingScaleChosen() {
  return SlaceDlg().PortNo == EthernetPortNo &&
         ScaleSlot(SelectedScale.load()).DeviceType == DeviceTypePrinting;
}

// 2026-12-15T14:03:05+03:00
std::string IsoTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[40];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string iso(text, length);
  if (iso.size() >= 5) iso.insert(iso.size() - 2, ":");
  return iso;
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

// Why the zero or tare command cannot go out now; "" when it can.
std::string CommandRefusal() {
  const MainWindowFields& window = SlaceDlg();
  if (!window.Connected) return "the display is not connected to a scale";
  if (window.PortNo == EthernetPortNo) return "network scales take no zero or tare command";
  const int32_t protocol = Protocol;
  if (protocol != 1 && protocol != 3)
    return "scales of protocol " + std::to_string(protocol) + " take no zero or tare command";
  return "";
}

std::string SendCommand(uint8_t command) {
  std::string whyNot = CommandRefusal();
  if (whyNot.empty()) SlaceDlg().Command = command;
  return whyNot;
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

RecordedWeighing ToRecordedWeighing(const std::string& section, int32_t number,
                                    const std::string& line, std::optional<std::time_t> when) {
  RecordedWeighing weighing;
  weighing.section = section;
  weighing.number = number;
  weighing.line = line;
  // Every kind of record line gives its weight after "Vezom": "   1,234 kg",
  // "=1,500 kg", or with a tare after a tab.
  const size_t vezom = line.find("Vezom");
  if (vezom != std::string::npos) {
    const size_t start = line.find_first_not_of(" =", vezom + 5);
    const std::string weight = start == std::string::npos ? "" : line.substr(start);
    if (const auto parsed = ParseWeightText(weight.substr(0, weight.find('\t')))) {
      weighing.value = parsed->value;
      weighing.unit = parsed->unit;
    }
  }
  if (when) weighing.time = IsoTime(*when);
  return weighing;
}

Integrations::Integrations(FrontEnd& shown, WeighingLog& log)
    : shown_(shown), log_(log), hub_(SteadyMilliseconds, PrintingScaleChosen) {
  httpOn_ = ReadSetting(IntegrationSection, "Http_On", 0) != 0;
  mqttOn_ = ReadSetting(IntegrationSection, "Mqtt_On", 0) != 0;
}

Integrations::~Integrations() { Stop(); }

bool Integrations::Wanted() const { return httpOn_ || mqttOn_; }

int Integrations::HttpPort() const { return http_ ? http_->Port() : 0; }

void Integrations::Start() {
  log_.SetRecordListener([this](const LogRecord& record) {
    hub_.Recorded(ToRecordedWeighing(record.Section, record.Number, record.Line, record.When));
  });
  const auto records = [this](const std::string& section, int32_t after) {
    std::vector<RecordedWeighing> weighings;
    for (const LogRecord& record : log_.RecordsAfter(section, after))
      weighings.push_back(ToRecordedWeighing(record.Section, record.Number, record.Line, record.When));
    return weighings;
  };
  std::string whyNot;

  if (httpOn_) {
    HttpOptions options;
    const std::string address = ReadTextSetting(IntegrationSection, "Http_Address");
    if (!address.empty()) options.address = address;
    options.port = ReadSetting(IntegrationSection, "Http_Port", 8765);
    options.token = ReadTextSetting(IntegrationSection, "Http_Token");
    options.origins = ListOf(ReadTextSetting(IntegrationSection, "Http_Origins"));
    // Any page may read a loopback address by default: the data never
    // leaves this computer. Elsewhere only the pages listed.
    if (options.origins.empty() && LoopbackAddress(options.address)) options.origins = {"*"};
    if (!options.token.empty()) WarnIfOthersMayRead("Http_Token");
    http_ = std::make_unique<HttpInterface>(
        hub_, HttpActions{[] { return SendCommand(ZeroCommand); },
                          [] { return SendCommand(TareCommand); }, records},
        options);
    if (http_->Start(whyNot)) {
      std::fprintf(stderr, "scale-display: JSON interface on http://%s:%d/weight\n",
                   options.address.c_str(), http_->Port());
    } else {
      std::fprintf(stderr, "scale-display: the JSON interface is off: %s\n", whyNot.c_str());
      http_.reset();
    }
  }

  if (mqttOn_) {
    MqttOptions options;
    options.host = ReadTextSetting(IntegrationSection, "Mqtt_Host");
    options.port = ReadSetting(IntegrationSection, "Mqtt_Port", 1883);
    options.user = ReadTextSetting(IntegrationSection, "Mqtt_User");
    options.password = ReadTextSetting(IntegrationSection, "Mqtt_Password");
    options.tls = ReadSetting(IntegrationSection, "Mqtt_Tls", 0) != 0;
    options.station = ReadTextSetting(IntegrationSection, "Mqtt_Station");
    if (options.station.empty()) options.station = HostName();
    if (!options.password.empty()) WarnIfOthersMayRead("Mqtt_Password");
    MqttStore store{[this] { return log_.Sections(); }, records,
                    [](const std::string& section) {
                      return ReadSetting(AcknowledgedSection, section, 0);
                    },
                    [](const std::string& section, int32_t number) {
                      WriteSetting(AcknowledgedSection, section, number);
                    }};
    mqtt_ = std::make_unique<MqttPublisher>(hub_, options, store);
    if (mqtt_->Start(whyNot)) {
      std::fprintf(stderr, "scale-display: MQTT to %s:%d as %s\n", options.host.c_str(),
                   options.port, mqtt_->Topic("#").c_str());
    } else {
      std::fprintf(stderr, "scale-display: MQTT is off: %s\n", whyNot.c_str());
      mqtt_.reset();
    }
  }
}

void Integrations::Stop() {
  if (mqtt_) mqtt_->Stop();
  if (http_) http_->Stop();
  mqtt_.reset();
  http_.reset();
  log_.SetRecordListener(nullptr);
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
