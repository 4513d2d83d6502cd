#pragma once
#include <string>

namespace scale {

// Why the broker could not be reached or kept, by kind: each kind is said
// once until a connection works again.
enum class MqttFailureKind { None, Lookup, Unreachable, Refused, Tls, NotMqtt, Lost, Other };

struct MqttFailure {
  MqttFailureKind kind = MqttFailureKind::None;
  std::string detail;  // the system's or the broker's words
};

// The failure of one attempt, from the client library's result (and errno
// right after it), the broker's refusal code (0: none came) and the last
// error the library logged (TLS says why only there).
MqttFailure ClassifyMqttFailure(int result, int error, int refusal, const std::string& logged,
                                bool wasConnected);

// "cannot reach it: Connection refused", "the broker refused the account:
// not authorised", ... (never holds the password, which the library does
// not report).
std::string DescribeMqttFailure(const MqttFailure& failure);
// The same for the window's status line, in Russian.
std::string StatusOfMqttFailure(const std::string& broker, const MqttFailure& failure);

}  // namespace scale
