#include "output/integration/IntegrationSettings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "base/Settings.h"

namespace scale {
namespace {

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

std::optional<int> PortSetting(const NumberSetting& setting, std::string& whyNot) {
  const std::string text = ReadTextSetting(setting.Section, setting.Key);
  if (text.empty()) return setting.Default;
  const bool digits = text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos;
  const int port = digits ? std::stoi(text) : 0;
  if (port >= 1 && port <= 65535) return port;
  whyNot = std::string(setting.Key) + "=" + text + " is not a port number (1 to 65535)";
  return std::nullopt;
}

std::optional<HttpOptions> HttpSettings(bool ownRoutes, const TillShapes& tills, std::string& whyNot) {
  HttpOptions options;
  options.ownRoutes = ownRoutes;
  options.tills = tills;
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
  if (!port) return std::nullopt;
  options.port = *port;
  return options;
}

std::optional<MqttOptions> MqttSettings(std::string& whyNot) {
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
  const std::optional<int> port = PortSetting(setting::MqttPort, whyNot);
  std::string levelsWrong;
  if (!ValidTopicLevels(options.prefix, levelsWrong)) {
    whyNot = std::string(setting::MqttPrefix.Key) + "=" + options.prefix + " makes no topic: " + levelsWrong;
    return std::nullopt;
  }
  if (!ValidTopicLevels(options.station, levelsWrong)) {
    whyNot = std::string(setting::MqttStation.Key) + "=" + options.station + " makes no topic: " + levelsWrong;
    return std::nullopt;
  }
  if (!port) return std::nullopt;
  options.port = *port;
  return options;
}

}  // namespace scale
