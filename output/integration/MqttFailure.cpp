#include "output/integration/MqttFailure.h"

#include <mosquitto.h>

#include <cstring>

namespace scale {

MqttFailure ClassifyMqttFailure(int result, int error, int refusal, const std::string& logged,
                                bool wasConnected) {
  if (refusal != 0) {
    std::string words = mosquitto_connack_string(refusal);
    // "Connection Refused: not authorised." says it twice.
    if (const size_t colon = words.find(": "); colon != std::string::npos) words.erase(0, colon + 2);
    if (!words.empty() && words.back() == '.') words.pop_back();
    return {MqttFailureKind::Refused, words};
  }
  switch (result) {
    case MOSQ_ERR_EAI:
      return {MqttFailureKind::Lookup, mosquitto_strerror(result)};
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
      return {MqttFailureKind::Tls, logged};
    case MOSQ_ERR_PROTOCOL:
    case MOSQ_ERR_MALFORMED_PACKET:
    case MOSQ_ERR_MALFORMED_UTF8:
    case MOSQ_ERR_NOT_SUPPORTED:
      return {MqttFailureKind::NotMqtt, mosquitto_strerror(result)};
    default:
      break;
  }
  // A TLS handshake the other side broke off ends as a lost connection;
  // the library logged why.
  if (!logged.empty() && !wasConnected) return {MqttFailureKind::Tls, logged};
  if (wasConnected) return {MqttFailureKind::Lost, error != 0 ? std::strerror(error) : ""};
  if (result == MOSQ_ERR_ERRNO || error != 0)
    return {MqttFailureKind::Unreachable, std::strerror(error != 0 ? error : EIO)};
  if (result == MOSQ_ERR_CONN_LOST || result == MOSQ_ERR_NO_CONN)
    return {MqttFailureKind::Unreachable, "the connection closed before the broker answered"};
  return {MqttFailureKind::Other, mosquitto_strerror(result)};
}

std::string DescribeMqttFailure(const MqttFailure& failure) {
  const std::string detail = failure.detail.empty() ? "" : ": " + failure.detail;
  switch (failure.kind) {
    case MqttFailureKind::Lookup: return "cannot look up the host name" + detail;
    case MqttFailureKind::Unreachable: return "cannot reach it" + detail;
    case MqttFailureKind::Refused: return "the broker refused the connection" + detail;
    case MqttFailureKind::Tls: return "TLS failed" + detail;
    case MqttFailureKind::NotMqtt: return "the answer is not MQTT" + detail;
    case MqttFailureKind::Lost: return "the connection was lost" + detail;
    case MqttFailureKind::Other: return "failed" + detail;
    case MqttFailureKind::None: break;
  }
  return "";
}

std::string StatusOfMqttFailure(const std::string& broker, const MqttFailure& failure) {
  const std::string detail = failure.detail.empty() ? "" : " (" + failure.detail + ")";
  std::string what;
  switch (failure.kind) {
    case MqttFailureKind::Lookup: what = "имя брокера не найдено"; break;
    case MqttFailureKind::Unreachable: what = "брокер недоступен"; break;
    case MqttFailureKind::Refused: what = "брокер отказал в подключении"; break;
    case MqttFailureKind::Tls: what = "ошибка TLS"; break;
    case MqttFailureKind::NotMqtt: what = "ответ не по протоколу MQTT"; break;
    case MqttFailureKind::Lost: what = "связь с брокером потеряна"; break;
    case MqttFailureKind::Other: what = "ошибка"; break;
    case MqttFailureKind::None: return "";
  }
  return "MQTT " + broker + ": " + what + detail;
}

}  // namespace scale
