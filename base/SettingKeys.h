#pragma once
#include <cstdint>

namespace scale {

// A number kept in the settings file, and the value it has when missing.
struct NumberSetting {
  const char* Section;
  const char* Key;
  int32_t Default;
};

// A text kept in the settings file; "" when missing.
struct TextSetting {
  const char* Section;
  const char* Key;
};

// Every fixed key of the settings file, with its section and default, so
// that no two readers of one key can disagree.
namespace setting {

inline constexpr const char* BaseSection = "Base";
inline constexpr const char* IntegrationSection = "Integration";
// The last record of each log section the broker acknowledged, one key a
// log section, named after it.
inline constexpr const char* MqttAckedSection = "Mqtt_Acked";

inline constexpr NumberSetting LabelOff{BaseSection, "Label_Off", 0};
// 1 (COM1) when not stored; whether it is stored decides the first choice
// of a port, see ProbePorts.
inline constexpr NumberSetting ComPort{BaseSection, "COM_Port", 1};
inline constexpr NumberSetting ComProtocol{BaseSection, "COM_Protocol", 1};
inline constexpr NumberSetting IpAddr{BaseSection, "IP_Addr", 0};
inline constexpr NumberSetting IpPort{BaseSection, "IP_Port", 5001};
inline constexpr NumberSetting EmulKey{BaseSection, "Emul_Key", 0};
// Milliseconds after each key press and release.
inline constexpr NumberSetting KeyPause{BaseSection, "Key_Pause", 10};
inline constexpr NumberSetting EDisplayOn{BaseSection, "EDisplay_On", 0};
inline constexpr NumberSetting EDisplayTop{BaseSection, "EDisplay_Top", 0};
inline constexpr NumberSetting EDisplayLeft{BaseSection, "EDisplay_Left", 0};
inline constexpr NumberSetting StartTray{BaseSection, "Start_Tray", 0};
// -1: weighings are not numbered.
inline constexpr NumberSetting CountLog{BaseSection, "Count_Log", -1};
// A path relative to the settings' folder.
inline constexpr TextSetting TraceFile{BaseSection, "Trace_File"};
// The remote desktop portal's token for the keyboard the user allowed last.
inline constexpr TextSetting PortalToken{BaseSection, "Portal_Token"};

inline constexpr NumberSetting HttpOn{IntegrationSection, "Http_On", 0};
inline constexpr NumberSetting OdooProxy{IntegrationSection, "Odoo_Proxy", 0};
inline constexpr NumberSetting TakePos{IntegrationSection, "TakePos", 0};
inline constexpr TextSetting HttpAddress{IntegrationSection, "Http_Address"};
inline constexpr TextSetting HttpToken{IntegrationSection, "Http_Token"};
inline constexpr TextSetting HttpOrigins{IntegrationSection, "Http_Origins"};
inline constexpr NumberSetting HttpPort{IntegrationSection, "Http_Port", 8765};
inline constexpr NumberSetting MqttOn{IntegrationSection, "Mqtt_On", 0};
inline constexpr TextSetting MqttHost{IntegrationSection, "Mqtt_Host"};
inline constexpr NumberSetting MqttPort{IntegrationSection, "Mqtt_Port", 1883};
inline constexpr TextSetting MqttUser{IntegrationSection, "Mqtt_User"};
inline constexpr TextSetting MqttPassword{IntegrationSection, "Mqtt_Password"};
inline constexpr NumberSetting MqttTls{IntegrationSection, "Mqtt_Tls", 0};
inline constexpr TextSetting MqttStation{IntegrationSection, "Mqtt_Station"};
inline constexpr TextSetting MqttPrefix{IntegrationSection, "Mqtt_Prefix"};

}  // namespace setting
}  // namespace scale
