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
// The body TakePOS takes as the line's quantity.
std::string TakePosWeightText(const ReadingReport& reading);

// The `id` of a JSON-RPC request as JSON text, "null" when it has none;
// nothing when the body is not one JSON object.
std::optional<std::string> JsonRpcId(std::string_view body);

struct TillAnswer {
  int status = 200;
  std::string contentType;
  std::string body;
};

// The answer to a call. `command` sends the zero or the tare and says ""
// when sent, else why not.
TillAnswer AnswerTill(TillCall call, std::string_view method, std::string_view body,
                      const ReadingReport& reading,
                      const std::function<std::string(TillCall)>& command);

}  // namespace scale
