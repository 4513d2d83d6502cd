#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "output/integration/IntegrationHub.h"

namespace scale {

// The calls web tills make to a local hardware proxy for the weight, in
// their own shapes: Odoo's point of sale (and pywebdriver's clients) under
// /hw_proxy/, Dolibarr TakePOS at /scale/index.php.
enum class TillCall {
  None,
  Hello,           // GET: "ping"
  Handshake,       // JSON-RPC: true
  Status,          // JSON-RPC status_json: whether the scale is there
  ScaleRead,       // JSON-RPC: the weight in kg
  ScaleZero,       // JSON-RPC commands: true, or an error with the reason
  ScaleTare,
  ScaleClearTare,
  TakePosWeight,   // the weight in kg as a plain number
};

// The shapes switched on.
struct TillShapes {
  bool odoo = false;
  bool takePos = false;
};

// The call a request's path makes among the shapes switched on; None for
// any other. Odoo's routes answer with and without a trailing slash.
TillCall TillCallOf(std::string_view path, TillShapes shapes);
bool SendsCommand(TillCall call);

// The weight in kilograms while the reading is current and in kg or g.
std::optional<double> Kilograms(const ReadingReport& reading);
// A plain decimal number, without trailing zeros: "1.234", "0.1234", "0".
std::string DecimalText(double number);

// The `result` of status_json and of scale_read.
std::string OdooStatus(const ReadingReport& reading);
std::string OdooScaleRead(const ReadingReport& reading);
// The body TakePOS takes as the line's quantity: the stable weight in kg;
// nothing when the reading is not a stable, current, positive or zero weight.
std::optional<std::string> TakePosWeightText(const ReadingReport& reading);

// What a JSON-RPC request's body gives: its `id` as JSON text of our own
// making ("null" when it has none), or the error code for a body that is no
// JSON (-32700) or whose id is neither a string nor a number (-32600).
struct JsonRpcIdResult {
  int error = 0;
  std::string id = "null";
  bool operator==(const JsonRpcIdResult&) const = default;
};
JsonRpcIdResult JsonRpcId(std::string_view body);

// A JSON-RPC error answer in the shape of Odoo's own server, whose data
// carries name, debug, message, arguments and context: its older clients
// read data.arguments[0] of every error.
std::string JsonRpcError(std::string_view id, int code, std::string_view name,
                         std::string_view message);

struct TillAnswer {
  int status = 200;
  std::string contentType;
  std::string body;
};

// The answer to a call. `command` sends the zero or the tare and says ""
// when sent, else why not. TakePOS takes the number it gets as final, so it
// gets one only from a stable reading: while the reading is not one and
// `mayWait`, the answer has status 0 (ask again when the reading changes);
// after that, 503 with the reason and no number.
TillAnswer AnswerTill(TillCall call, std::string_view method, std::string_view body,
                      const ReadingReport& reading,
                      const std::function<std::string(TillCall)>& command, bool mayWait = false);

}  // namespace scale
