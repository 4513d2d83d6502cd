/*
 * Stands between the display and its front end: each effect goes to the hub, for the JSON
 * interface and MQTT, and then on to shown_. The constructor only reads the switches; Start feeds
 * the weighing log's records to the hub and starts the services switched on, each failing on its
 * own with a line on stderr. Stop closes the hub before it stops the services, and the destructor
 * calls it.
 */
#include "output/integration/Integrations.h"

#include <chrono>
#include <cstdio>

#include "base/SettingKeys.h"
#include "base/Settings.h"
#include "engine/Commands.h"
#include "engine/serial/SerialProtocols.h"
#include "output/WeighingLog.h"
#include "output/integration/HttpInterface.h"
#include "output/integration/IntegrationSettings.h"
#include "output/integration/MqttMarks.h"
#include "output/integration/MqttPublisher.h"
#include "output/integration/RecordedWeighings.h"

namespace scale {
namespace {

// A steady clock, so setting the computer's time cannot make a reading look older or newer.
int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Integrations::Integrations(FrontEnd& shown, WeighingLog& log)
    : shown_(shown), log_(log), hub_(SteadyMilliseconds) {
  httpOn_ = ReadSetting(setting::HttpOn) != 0;
  tills_.odoo = ReadSetting(setting::OdooProxy) != 0;
  tills_.takePos = ReadSetting(setting::TakePos) != 0;
  mqttOn_ = ReadSetting(setting::MqttOn) != 0;
}

// Stop tests both pointers, so it also serves when Start never ran or a service failed to start.
Integrations::~Integrations() { Stop(); }

bool Integrations::Wanted() const { return ServingHttp() || mqttOn_; }

// A till's routes need the server too, even with our own resources off; Start hands httpOn_ to
// HttpSettings separately as ownRoutes.
bool Integrations::ServingHttp() const { return httpOn_ || tills_.odoo || tills_.takePos; }

int Integrations::HttpPort() const { return http_ ? http_->Port() : 0; }

void Integrations::Start() {
  // The listener holds a pointer to this object, so Stop has to take it back before the object
  // goes.
  log_.SetRecordListener([this](const LogRecord& record) { hub_.Recorded(ToRecordedWeighing(record)); });
  const auto records = [this](const std::string& section, int32_t after, size_t limit) {
    return PageOf(log_.Snapshot(section, after, limit));
  };
  std::string whyNot;

  if (ServingHttp()) {
    const std::optional<HttpOptions> options = HttpSettings(httpOn_, tills_, whyNot);
    if (options)
      http_ = std::make_unique<HttpInterface>(
          hub_, HttpActions{[] { return SendCommand(ZeroCommand); },
                            [] { return SendCommand(TareCommand); }, records},
          *options);
    // A wrong setting leaves http_ null and a failed Start leaves it set; both end in the else
    // branch with their reason in whyNot, and the reset there lets HttpPort answer 0.
    if (http_ && http_->Start(whyNot)) {
      const std::string url = "http://" + options->address + ":" + std::to_string(http_->Port());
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
    // The HTTP part may have left its own reason here.
    whyNot.clear();
    // The broker's marks belong to a log: a log moved away and started
    // again is published from its first record.
    const std::string logAtStart = log_.Snapshot("", 0, 0).Log;
    MqttStore store{[this] { return log_.Snapshot("", 0, 0).Log; },
                    [this] { return log_.Snapshot("", 0, 0).Sections; }, records,
                    [logAtStart](const std::string& log, const std::string& section) {
                      // logAtStart is captured by value, as this can run after Start has returned.
                      return AcknowledgedIn(ReadTextSetting(setting::MqttAckedSection, section),
                                            logAtStart, log);
                    },
                    [](const std::string& log, const std::string& section, MqttMark mark) {
                      // The mark is stored per section together with its log's identity, which the
                      // callback above checks on reading.
                      WriteTextSetting(setting::MqttAckedSection, section, MarkText(mark, log));
                    }};
    const std::optional<MqttOptions> options = MqttSettings(whyNot);
    if (options)
      mqtt_ = std::make_unique<MqttPublisher>(
          hub_, *options, store, [this](const std::string& status) { shown_.ShowIntegrationStatus(status); });
    if (mqtt_ && mqtt_->Start(whyNot)) {
      std::fprintf(stderr, "scale-display: MQTT to %s:%d as %s (client id %s)\n",
                   options->host.c_str(), options->port, mqtt_->Topic("#").c_str(),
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
  // Taken away last: records written while the services stop still reach the hub, which lives as
  // long as this object.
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
