#include "output/integration/MqttFailure.h"

#include <mosquitto.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace scale {
namespace {

// MQTT 5's reason code for a session another client took over.
constexpr int SessionTakenOver = 0x8E;
// Up to this many of the first bytes are shown.
constexpr size_t BytesShown = 8;

// "de ad be ef"
std::string Hex(const std::string& bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size() && i < BytesShown; ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%s%02x", i ? " " : "", static_cast<unsigned char>(bytes[i]));
    text += pair;
  }
  return text;
}

// What the first bytes of a server that is no broker say it is.
MqttFailureKind KindOfAnswer(const std::string& bytes) {
  if (bytes.rfind("HTTP/", 0) == 0) return MqttFailureKind::HttpServer;
  // A TLS record: an alert (21) or a handshake (22), version 3.x.
  if (bytes.size() >= 2 && (bytes[0] == 21 || bytes[0] == 22) && bytes[1] == 3)
    return MqttFailureKind::TlsServer;
  return MqttFailureKind::NotMqtt;
}

// A CONNACK begins with 0x20 and says whether it was refused; anything else
// before it is not a broker's answer.
bool BeginsWithConnack(const std::string& bytes) {
  return !bytes.empty() && static_cast<unsigned char>(bytes[0]) == 0x20;
}

// MQTT 5's refusals that MQTT 3.1.1 has too, as its codes: said the same
// way whichever the broker speaks.
int OlderRefusal(int refusal) {
  switch (refusal) {
    case 0x84: return 1;  // unsupported protocol version
    case 0x85: return 2;  // client identifier not valid
    case 0x88: return 3;  // server unavailable
    case 0x86: return 4;  // bad user name or password
    case 0x87: return 5;  // not authorized
    default: return refusal;
  }
}

std::string RefusalWords(int code) {
  // MQTT 3.1.1's codes run from 1 to 5, MQTT 5's from 128.
  const int refusal = OlderRefusal(code);
  std::string words = refusal < 128 ? mosquitto_connack_string(refusal) : mosquitto_reason_string(refusal);
  // "Connection Refused: not authorised." says it twice.
  if (const size_t colon = words.find(": "); colon != std::string::npos) words.erase(0, colon + 2);
  if (!words.empty() && words.back() == '.') words.pop_back();
  if (!words.empty()) words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
  return words;
}

}  // namespace

MqttFailure ClassifyMqttFailure(const MqttAttempt& attempt) {
  if (attempt.refusal != 0) return {MqttFailureKind::Refused, RefusalWords(attempt.refusal)};
  if (attempt.disconnectReason == SessionTakenOver) return {MqttFailureKind::TakenOver, ""};
  if (!attempt.wasConnected && !attempt.firstBytes.empty() && !BeginsWithConnack(attempt.firstBytes)) {
    const MqttFailureKind kind = KindOfAnswer(attempt.firstBytes);
    return {kind, kind == MqttFailureKind::NotMqtt ? Hex(attempt.firstBytes) : ""};
  }
  if (attempt.silent) return {MqttFailureKind::Silent, ""};
  switch (attempt.result) {
    case MOSQ_ERR_EAI:
      return {MqttFailureKind::Lookup, mosquitto_strerror(attempt.result)};
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
      return {MqttFailureKind::Tls, attempt.logged};
    case MOSQ_ERR_PROTOCOL:
    case MOSQ_ERR_MALFORMED_PACKET:
    case MOSQ_ERR_MALFORMED_UTF8:
    case MOSQ_ERR_NOT_SUPPORTED:
      return {MqttFailureKind::NotMqtt, Hex(attempt.firstBytes)};
    default:
      break;
  }
  // A TLS handshake the other side broke off ends as a lost connection;
  // the library logged why.
  if (!attempt.logged.empty() && !attempt.wasConnected) return {MqttFailureKind::Tls, attempt.logged};
  if (attempt.disconnectReason >= 128)
    return {MqttFailureKind::Lost, mosquitto_reason_string(attempt.disconnectReason)};
  if (attempt.wasConnected)
    return {MqttFailureKind::Lost, attempt.error != 0 ? std::strerror(attempt.error) : ""};
  if (attempt.result == MOSQ_ERR_ERRNO || attempt.error != 0)
    return {MqttFailureKind::Unreachable, std::strerror(attempt.error != 0 ? attempt.error : EIO)};
  if (attempt.result == MOSQ_ERR_CONN_LOST || attempt.result == MOSQ_ERR_NO_CONN)
    return {MqttFailureKind::Unreachable, "the connection closed before the broker answered"};
  return {MqttFailureKind::Other, mosquitto_strerror(attempt.result)};
}

std::string DescribeMqttFailure(const MqttFailure& failure) {
  const std::string detail = failure.detail.empty() ? "" : ": " + failure.detail;
  switch (failure.kind) {
    case MqttFailureKind::Lookup: return "cannot look up the host name" + detail;
    case MqttFailureKind::Unreachable: return "cannot reach it" + detail;
    case MqttFailureKind::Refused: return "the broker refused the connection" + detail;
    case MqttFailureKind::Tls: return "TLS failed" + detail;
    case MqttFailureKind::NotMqtt:
      return failure.detail.empty() ? "the answer is not MQTT"
                                    : "the answer is not MQTT (it begins " + failure.detail + ")";
    case MqttFailureKind::HttpServer: return "an HTTP server answers on that port, not a broker";
    case MqttFailureKind::TlsServer: return "a TLS server answers (Mqtt_Tls=1 to use TLS)";
    case MqttFailureKind::Silent: return "the port takes the connection, but nothing answered within 10 s";
    case MqttFailureKind::TakenOver:
      return failure.detail.empty()
                 ? "another client took over the connection with this station's client id"
                 : failure.detail +
                       "; another client has probably taken it over with this station's client id";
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
    case MqttFailureKind::HttpServer: what = "на порту брокера HTTP-сервер"; break;
    case MqttFailureKind::TlsServer: what = "на порту брокера TLS-сервер (Mqtt_Tls=1)"; break;
    case MqttFailureKind::Silent: what = "порт брокера не отвечает"; break;
    case MqttFailureKind::TakenOver: what = "подключение занял другой клиент с тем же именем"; break;
    case MqttFailureKind::Lost: what = "связь с брокером потеряна"; break;
    case MqttFailureKind::Other: what = "ошибка"; break;
    case MqttFailureKind::None: return "";
  }
  return "MQTT " + broker + ": " + what + detail;
}

}  // namespace scale
