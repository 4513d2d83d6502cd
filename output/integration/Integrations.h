#pragma once
#include <memory>
#include <string>

#include "base/SettingKeys.h"
#include "engine/Publication.h"
#include "output/LogSnapshot.h"
#include "output/integration/IntegrationHub.h"
#include "output/integration/MqttPublisher.h"
#include "output/integration/PosShapes.h"

namespace scale {

class HttpInterface;
class MqttPublisher;
class WeighingLog;

// A record of the log as the integrations hand it on: its weight from the
// line, its time in ISO 8601.
RecordedWeighing ToRecordedWeighing(const LogRecord& record);

// The version of a mark of [Mqtt_Acked] ("10.2 <log identity>": record 10
// in its revision 2; "10 ..." from before revisions) when it belongs to the
// log `log`, else none. A mark without an identity was made before logs had
// one, for the log that stood at start (`logAtStart`).
MqttMark AcknowledgedIn(const std::string& mark, const std::string& logAtStart,
                        const std::string& log);
// The text of a mark, as AcknowledgedIn reads it.
std::string MarkText(MqttMark mark, const std::string& log);

// A port setting: its default when missing, else whole digits from 1 to
// 65535; nothing, with the reason, otherwise.
std::optional<int> PortSetting(const NumberSetting& setting, std::string& whyNot);

// The local JSON interface and MQTT, as the settings (section Integration)
// switch them on. It sees what the display shows through a front end of its
// own that passes every effect on to the real one, and what the log records
// through the log's listener. All calls on the front end's thread.
class Integrations : private FrontEnd {
 public:
  // Reads the settings; nothing starts yet.
  Integrations(FrontEnd& shown, WeighingLog& log);
  ~Integrations() override;
  Integrations(const Integrations&) = delete;
  Integrations& operator=(const Integrations&) = delete;

  // Whether the settings switch any on.
  bool Wanted() const;
  // Starts what the settings switch on; what cannot start is said on stderr.
  void Start();
  // Stops both; the log and the front end are no longer looked at.
  void Stop();

  // The front end to install: the real one, and the hub beside it.
  FrontEnd& Front() { return *this; }
  IntegrationHub& Hub() { return hub_; }
  // The port the JSON interface listens on; 0 when it does not run.
  int HttpPort() const;

 private:
  void ShowReading(const Reading& reading) override;
  void ReadingRenewed() override { hub_.ReadingRenewed(); }
  void SetCaption(Control control, const std::string& text) override;
  void ShowStatus(uint8_t status) override;
  void ShowScaleButtons(bool show) override { shown_.ShowScaleButtons(show); }
  void ShowNetControls(bool show) override { shown_.ShowNetControls(show); }
  void FitPanelFont() override { shown_.FitPanelFont(); }
  void ShowPopupWeight(const std::string& text, int32_t top, int32_t left) override {
    shown_.ShowPopupWeight(text, top, left);
  }
  void SetScaleList(const std::vector<std::string>& items) override { shown_.SetScaleList(items); }
  void SelectScaleListItem(int32_t index) override { shown_.SelectScaleListItem(index); }
  void MoveFocusOut() override { shown_.MoveFocusOut(); }
  void ShowMessage(const std::string& caption, const std::string& text,
                   const std::string& detail) override {
    shown_.ShowMessage(caption, text, detail);
  }
  void ShowConnection(bool connected) override;
  void ShowIntegrationStatus(const std::string& text) override { shown_.ShowIntegrationStatus(text); }

  FrontEnd& shown_;
  WeighingLog& log_;
  IntegrationHub hub_;
  // The HTTP server: for our own resources, a till's shapes, or both.
  bool ServingHttp() const;

  bool httpOn_ = false;
  TillShapes tills_;
  bool mqttOn_ = false;
  std::unique_ptr<HttpInterface> http_;
  std::unique_ptr<MqttPublisher> mqtt_;
};

}  // namespace scale
