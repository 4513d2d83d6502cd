#pragma once
#include <string>

namespace scale {

// Why the broker could not be reached or kept, by kind: each kind is said
// once until a connection works again.
enum class MqttFailureKind {
  None,
  Lookup,
  Unreachable,
  Refused,
  Tls,
  NotMqtt,
  HttpServer,  // an HTTP server answers on the broker's port
  TlsServer,   // a TLS server answers, and Mqtt_Tls is 0
  Silent,      // the port takes the connection, nothing answers
  TakenOver,   // another client connected with this station's client id
               // (detail: why it is thought so, when the broker did not say)
  Lost,
  Other
};

struct MqttFailure {
  MqttFailureKind kind = MqttFailureKind::None;
  std::string detail;  // the system's or the broker's words
};

// What one attempt ended with, as the connection saw it.
struct MqttAttempt {
  int result = 0;    // the client library's result
  int error = 0;     // errno right after it
  int refusal = 0;   // the broker's refusal code (0: none came)
  std::string logged;  // the last error the library logged (TLS says why only there)
  bool wasConnected = false;
  std::string firstBytes;  // the first bytes the other side sent before any CONNACK
  bool silent = false;     // no answer came in time
  int disconnectReason = 0;  // an MQTT 5 DISCONNECT's reason code from the broker
};

// The failure of one attempt.
MqttFailure ClassifyMqttFailure(const MqttAttempt& attempt);

// "cannot reach it: Connection refused", "the broker refused the account:
// not authorised", ... (never holds the password, which the library does
// not report).
std::string DescribeMqttFailure(const MqttFailure& failure);
// The same for the window's status line, in Russian.
std::string StatusOfMqttFailure(const std::string& broker, const MqttFailure& failure);

}  // namespace scale
