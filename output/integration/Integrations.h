#pragma once
#include <memory>
#include <string>

#include "base/SettingKeys.h"
#include "engine/Publication.h"
#include "output/integration/IntegrationHub.h"
#include "output/integration/MqttPublisher.h"
#include "output/integration/PosShapes.h"

namespace scale {

class HttpInterface;
class MqttPublisher;
class WeighingLog;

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
