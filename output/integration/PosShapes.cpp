#include "output/integration/PosShapes.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "output/integration/Json.h"

namespace scale {
namespace {

constexpr std::string_view PlainText = "text/plain; charset=utf-8";
constexpr std::string_view JsonText = "application/json; charset=utf-8";

// Walks a JSON text far enough to find an object's members; it checks the
// shape, not every rule of the grammar.
struct JsonScanner {
  std::string_view text;
  size_t at = 0;

  void Blanks() {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  }
  bool Take(char c) {
    Blanks();
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  }
  // A string literal, quotes included.
  std::optional<std::string_view> String() {
    Blanks();
    if (at >= text.size() || text[at] != '"') return std::nullopt;
    const size_t start = at++;
    while (at < text.size()) {
      const char c = text[at++];
      if (c == '"') return text.substr(start, at - start);
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c == '\\' && !Escape()) return std::nullopt;
    }
    return std::nullopt;
  }
  // What follows a backslash: one of JSON's escapes, as an id echoes back.
  bool Escape() {
    if (at >= text.size()) return false;
    const char c = text[at++];
    if (c != 'u') return std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos;
    for (int digit = 0; digit < 4; ++digit, ++at)
      if (at >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[at]))) return false;
    return true;
  }
  // Any value, as its text.
  std::optional<std::string_view> Value() {
    Blanks();
    const size_t start = at;
    if (at >= text.size()) return std::nullopt;
    if (text[at] == '"') return String();
    if (text[at] == '{' || text[at] == '[') {
      int depth = 0;
      while (at < text.size()) {
        if (text[at] == '"') {
          if (!String()) return std::nullopt;
          continue;
        }
        const char c = text[at++];
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return text.substr(start, at - start);
      }
      return std::nullopt;
    }
    while (at < text.size() && (std::isalnum(static_cast<unsigned char>(text[at])) ||
                                text[at] == '-' || text[at] == '+' || text[at] == '.'))
      ++at;
    if (at == start) return std::nullopt;
    return text.substr(start, at - start);
  }
};

// An id echoes back as it came when it is a string or a number.
std::string IdText(std::string_view value) {
  const bool number = value.find_first_not_of("0123456789+-.eE") == std::string_view::npos &&
                      (value[0] == '-' || std::isdigit(static_cast<unsigned char>(value[0])));
  return value[0] == '"' || number ? std::string(value) : "null";
}

std::string JsonRpcResult(std::string_view id, std::string_view result) {
  return JsonObject().Add("jsonrpc", "2.0").AddRaw("id", id).AddRaw("result", result).Text();
}

// JSON-RPC's code for an error of the server's own; the reason is also in
// data.message, where Odoo's clients look for it.
std::string JsonRpcError(std::string_view id, int code, std::string_view message) {
  const std::string error = JsonObject()
                                .Add("code", int64_t{code})
                                .Add("message", message)
                                .AddRaw("data", JsonObject().Add("message", message).Text())
                                .Text();
  return JsonObject().Add("jsonrpc", "2.0").AddRaw("id", id).AddRaw("error", error).Text();
}

// The weight's state in the words of Odoo's scale drivers: "ok", or a list.
std::string OdooInfo(const ReadingReport& reading, const std::optional<double>& kilograms) {
  std::string why;
  if (!reading.connected) {
    why = reading.whyNotCurrent;
  } else if (!reading.value) {
    why = "the scale shows " + reading.text;
  } else if (!kilograms) {
    why = "the scale weighs in " + reading.unit + ", not in kg";
  }
  if (!why.empty()) return "[\"error\", " + JsonString(why) + "]";
  std::string info;
  if (!reading.stable) info += "\"moving\"";
  if (*kilograms < 0) info += std::string(info.empty() ? "" : ", ") + "\"negative\"";
  return info.empty() ? "\"ok\"" : "[" + info + "]";
}

}  // namespace

TillCall TillCallOf(std::string_view path, TillShapes shapes) {
  if (shapes.takePos && path == "/scale/index.php") return TillCall::TakePosWeight;
  constexpr std::string_view Proxy = "/hw_proxy/";
  if (!shapes.odoo || path.substr(0, Proxy.size()) != Proxy) return TillCall::None;
  std::string_view name = path.substr(Proxy.size());
  if (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (name == "hello") return TillCall::Hello;
  if (name == "handshake") return TillCall::Handshake;
  if (name == "status_json") return TillCall::Status;
  if (name == "scale_read") return TillCall::ScaleRead;
  if (name == "scale_zero") return TillCall::ScaleZero;
  if (name == "scale_tare") return TillCall::ScaleTare;
  if (name == "scale_clear_tare") return TillCall::ScaleClearTare;
  return TillCall::None;
}

bool SendsCommand(TillCall call) {
  return call == TillCall::ScaleZero || call == TillCall::ScaleTare || call == TillCall::ScaleClearTare;
}

std::optional<double> Kilograms(const ReadingReport& reading) {
  if (!reading.connected || !reading.value) return std::nullopt;
  if (reading.unit == "kg") return *reading.value;
  if (reading.unit == "g") return *reading.value / 1000;
  return std::nullopt;
}

std::string DecimalText(double number) {
  // To a millionth: a scale shows a tenth of a gram at the finest, and
  // grams divided by 1000 leave noise far below it.
  const double rounded = std::round(number * 1e6) / 1e6;
  if (!std::isfinite(rounded) || rounded == 0) return "0";
  char text[400];  // the longest double in fixed notation fits
  const auto written = std::to_chars(text, text + sizeof text, rounded, std::chars_format::fixed);
  return std::string(text, written.ptr);
}

std::string OdooStatus(const ReadingReport& reading) {
  const std::string messages = reading.connected ? "[]" : "[" + JsonString(reading.whyNotCurrent) + "]";
  const std::string scale = JsonObject()
                                .Add("status", reading.connected ? "connected" : "disconnected")
                                .AddRaw("messages", messages)
                                .Text();
  return JsonObject().AddRaw("scale", scale).Text();
}

std::string OdooScaleRead(const ReadingReport& reading) {
  const std::optional<double> kilograms = Kilograms(reading);
  // A negative weight reads as none, as Odoo's own scale drivers give it.
  const double weight = kilograms && *kilograms > 0 ? *kilograms : 0;
  return JsonObject()
      .AddRaw("weight", DecimalText(weight))
      .Add("unit", "kg")
      .AddRaw("info", OdooInfo(reading, kilograms))
      .Text();
}

std::string TakePosWeightText(const ReadingReport& reading) {
  const std::optional<double> kilograms = Kilograms(reading);
  return DecimalText(kilograms && *kilograms > 0 ? *kilograms : 0);
}

std::optional<std::string> JsonRpcId(std::string_view body) {
  JsonScanner scanner{body};
  if (!scanner.Take('{')) return std::nullopt;
  std::string id = "null";
  if (!scanner.Take('}')) {
    do {
      const auto key = scanner.String();
      if (!key || !scanner.Take(':')) return std::nullopt;
      const auto value = scanner.Value();
      if (!value) return std::nullopt;
      if (*key == "\"id\"") id = IdText(*value);
    } while (scanner.Take(','));
    if (!scanner.Take('}')) return std::nullopt;
  }
  scanner.Blanks();
  if (scanner.at != body.size()) return std::nullopt;
  return id;
}

TillAnswer AnswerTill(TillCall call, std::string_view method, std::string_view body,
                      const ReadingReport& reading,
                      const std::function<std::string(TillCall)>& command) {
  const bool get = method == "GET" || method == "HEAD";
  const TillAnswer notAllowed{405, std::string(JsonText),
                              JsonObject().Add("error", "method not allowed").Text()};
  if (call == TillCall::Hello) return get ? TillAnswer{200, std::string(PlainText), "ping"} : notAllowed;
  if (call == TillCall::TakePosWeight)
    return get || method == "POST" ? TillAnswer{200, std::string(PlainText), TakePosWeightText(reading)}
                                   : notAllowed;
  if (method != "POST") return notAllowed;

  // A request without a body is taken as one without an id.
  JsonScanner blank{body};
  blank.Blanks();
  const std::optional<std::string> id = blank.at == body.size() ? "null" : JsonRpcId(body);
  const auto answer = [](const std::string& json) { return TillAnswer{200, std::string(JsonText), json}; };
  if (!id) return answer(JsonRpcError("null", -32700, "the body is not a JSON-RPC request"));
  switch (call) {
    case TillCall::Handshake: return answer(JsonRpcResult(*id, "true"));
    case TillCall::Status: return answer(JsonRpcResult(*id, OdooStatus(reading)));
    case TillCall::ScaleRead: return answer(JsonRpcResult(*id, OdooScaleRead(reading)));
    case TillCall::ScaleClearTare:
      return answer(JsonRpcError(*id, -32000, "the scale takes no command to clear the tare"));
    default: break;
  }
  const std::string whyNot = command(call);
  return answer(whyNot.empty() ? JsonRpcResult(*id, "true") : JsonRpcError(*id, -32000, whyNot));
}

}  // namespace scale
