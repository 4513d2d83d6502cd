/*
 * Turns a web till's HTTP request and the current reading into the answer that till expects.
 * TillCallOf picks the call from the path; AnswerTill then checks the method, reads the request's
 * id from the body where the call is JSON-RPC, and builds the reply. Both shapes take their weight
 * through Kilograms and DecimalText, so they agree on units and rounding. JsonReader goes through
 * the body once with a single cursor, to find the id and to refuse text that breaks the grammar.
 * Nothing is kept between requests, and the `command` function passed in is the one way to act on
 * the scale.
 */
#include "output/integration/PosShapes.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "output/integration/Json.h"

namespace scale {
namespace {

constexpr std::string_view PlainText = "text/plain; charset=utf-8";
constexpr std::string_view JsonText = "application/json; charset=utf-8";

// Reads a JSON text by the grammar's rules (RFC 8259), deep enough for a
// till's request; strings are decoded to UTF-8 and must be valid.
class JsonReader {
 public:
  // The text is not copied: it must outlive the reader and the views that Number and Since return.
  explicit JsonReader(std::string_view text) : text_(text) {}

  void Blanks() {
    while (at_ < text_.size() && std::string_view(" \t\r\n").find(text_[at_]) != std::string_view::npos)
      ++at_;
  }
  // Passes blanks even when it then returns false, so a failed Take can still move the cursor,
  // though never past anything but blanks.
  bool Take(char c) {
    Blanks();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool AtEnd() {
    Blanks();
    return at_ == text_.size();
  }
  bool Peek(char c) {
    Blanks();
    return at_ < text_.size() && text_[at_] == c;
  }

  // A string literal, decoded; nothing when it breaks a rule.
  std::optional<std::string> String() {
    if (!Take('"')) return std::nullopt;
    std::string decoded;
    while (at_ < text_.size()) {
      // Unsigned, since a UTF-8 byte from 0x80 up could be negative as a plain char and fail the
      // control character test below.
      const unsigned char c = static_cast<unsigned char>(text_[at_++]);
      // Raw bytes and decoded escapes are checked together, once the string is complete.
      if (c == '"') return ValidUtf8(decoded) ? std::optional(decoded) : std::nullopt;
      if (c < 0x20) return std::nullopt;
      if (c != '\\') {
        decoded += static_cast<char>(c);
        continue;
      }
      if (at_ >= text_.size()) return std::nullopt;
      const char escape = text_[at_++];
      // The two texts pair up by position: 'n' is at index 5 of `simple`, and index 5 of `meant`
      // is the line feed.
      const std::string_view simple = "\"\\/bfnrt", meant = "\"\\/\b\f\n\r\t";
      if (const size_t which = simple.find(escape); which != std::string_view::npos) {
        decoded += meant[which];
      } else if (escape != 'u' || !CodePoint(decoded)) {
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // A number's text, when it follows the grammar.
  std::optional<std::string_view> Number() {
    Blanks();
    const size_t start = at_;
    Skip('-');
    // A leading zero stands alone: of "01" only "0" is taken, and the "1" left over fails in the
    // caller, which looks for a comma, a bracket or the end.
    if (Skip('0')) {
    } else if (!Digits()) {
      return std::nullopt;
    }
    if (Skip('.') && !Digits()) return std::nullopt;
    if (Skip('e') || Skip('E')) {
      if (!Skip('+')) Skip('-');
      if (!Digits()) return std::nullopt;
    }
    return text_.substr(start, at_ - start);
  }

  // Any value, checked and passed over.
  bool Value(int depth = 0) {
    // Each array or object adds one to the depth, so the limit bounds the recursion and a body of
    // endless brackets cannot exhaust the stack.
    if (depth > MaxDepth) return false;
    Blanks();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '"') return String().has_value();
    if (c == '{') return Members(depth, [](const std::string&) { return true; });
    if (c == '[') {
      // An empty array is settled here; after a comma the loop demands another value, so "[1,]" is
      // refused.
      ++at_;
      if (Take(']')) return true;
      do {
        if (!Value(depth + 1)) return false;
      } while (Take(','));
      return Take(']');
    }
    // Only the word's own length is compared: "truex" passes as "true" here, and the caller then
    // stumbles over the "x".
    for (const std::string_view word : {"true", "false", "null"})
      if (text_.substr(at_, word.size()) == word) {
        at_ += word.size();
        return true;
      }
    return Number().has_value();
  }

  // An object: each member's key is handed to `member`, which reads its
  // value (false when it breaks a rule) or leaves it to be passed over.
  template <typename Member>
  bool Members(int depth, Member member) {
    if (!Take('{')) return false;
    if (Take('}')) return true;
    do {
      const std::optional<std::string> key = String();
      if (!key || !Take(':')) return false;
      // An unmoved cursor is the sign that `member` left the value alone. A member that does so
      // must not even call Peek, which passes blanks: with a blank after the colon the value would
      // count as read and the next Take would fail on it.
      const size_t before = at_;
      if (!member(*key) || (at_ == before && !Value(depth + 1))) return false;
    } while (Take(','));
    return Take('}');
  }

  // The text from `start` to here.
  size_t Position() const { return at_; }
  std::string_view Since(size_t start) const { return text_.substr(start, at_ - start); }

 private:
  static constexpr int MaxDepth = 64;

  // Unlike Take, passes no blanks: inside a number or an escape a blank is an error or the end.
  bool Skip(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool Digits() {
    const size_t start = at_;
    while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) ++at_;
    return at_ > start;
  }
  std::optional<unsigned> Hex4() {
    if (at_ + 4 > text_.size()) return std::nullopt;
    unsigned value = 0;
    // from_chars stops at the first character that is no hex digit, so the end is compared too:
    // "12G4" reads as 0x12 but is refused. The cursor moves only on success.
    const auto [end, error] = std::from_chars(text_.data() + at_, text_.data() + at_ + 4, value, 16);
    if (error != std::errc() || end != text_.data() + at_ + 4) return std::nullopt;
    at_ += 4;
    return value;
  }
  // \uXXXX, a surrogate pair as one: appended as UTF-8.
  bool CodePoint(std::string& out) {
    std::optional<unsigned> unit = Hex4();
    // A low surrogate may only follow a high one, never come first.
    if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return false;
    unsigned point = *unit;
    if (point >= 0xD800 && point <= 0xDBFF) {
      if (!Skip('\\') || !Skip('u')) return false;
      const std::optional<unsigned> low = Hex4();
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
      // Each half gives ten bits: D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      point = 0x10000 + ((point - 0xD800) << 10) + (*low - 0xDC00);
    }
    if (point < 0x80) {
      out += static_cast<char>(point);
    } else if (point < 0x800) {
      // U+00E9 becomes C3 A9: the upper bits, 3, go into the first byte and the lower six, 0x29,
      // into the second.
      out += static_cast<char>(0xC0 | point >> 6);
      out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      out += static_cast<char>(0xE0 | point >> 12);
      out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | point >> 18);
      out += static_cast<char>(0x80 | (point >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (point & 0x3F));
    }
    return true;
  }

  std::string_view text_;
  size_t at_ = 0;
};

// A number as it reads back: an integer as such, anything else as the
// shortest text of the same double.
std::optional<std::string> NumberText(std::string_view number) {
  int64_t whole = 0;
  const char* end = number.data() + number.size();
  // Integers come first because a double would round long ids beyond 2^53. "1e2" stops at the 'e',
  // falls through to the double and reads back as "100"; "1e999" is out of range and gives
  // nothing.
  if (const auto read = std::from_chars(number.data(), end, whole); read.ec == std::errc() && read.ptr == end)
    return std::to_string(whole);
  double value = 0;
  const auto read = std::from_chars(number.data(), end, value);
  if (read.ec != std::errc() || read.ptr != end || !std::isfinite(value)) return std::nullopt;
  // The shortest text of a double takes at most 24 characters.
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// `id` and `result` go in as they are, so both must be JSON text already.
std::string JsonRpcResult(std::string_view id, std::string_view result) {
  return JsonObject().Add("jsonrpc", "2.0").AddRaw("id", id).AddRaw("result", result).Text();
}

// The weight's state in the words of Odoo's scale drivers: "ok", or a list.
std::string OdooInfo(const ReadingReport& reading, const std::optional<double>& kilograms) {
  // The cases follow the order in which Kilograms gives up: not connected, no value, a unit other
  // than kg or g.
  std::string why;
  if (!reading.connected) {
    why = reading.whyNotCurrent;
  } else if (!reading.value) {
    why = "the scale shows " + reading.text;
  } else if (!kilograms) {
    why = "the scale weighs in " + reading.unit + ", not in kg";
  }
  if (!why.empty()) return "[\"error\", " + JsonString(why) + "]";
  // Both flags can hold at once: a moving -0.5 kg gives ["moving", "negative"].
  std::string info;
  if (!reading.stable) info += "\"moving\"";
  if (*kilograms < 0) info += std::string(info.empty() ? "" : ", ") + "\"negative\"";
  return info.empty() ? "\"ok\"" : "[" + info + "]";
}

// Why TakePOS gets no number from the reading.
std::string TakePosWhyNot(const ReadingReport& reading) {
  // Meant for a reading TakePosWeightText gave nothing for: with the other causes ruled out one by
  // one, only an unstable weight is left for the last line.
  const std::optional<double> kilograms = Kilograms(reading);
  if (!reading.connected) return reading.whyNotCurrent;
  if (!kilograms) return reading.value ? "the scale weighs in " + reading.unit + ", not in kg"
                                       : "the scale shows " + reading.text;
  if (*kilograms < 0) return "the weight is negative";
  return "the weight is still moving";
}

}  // namespace

TillCall TillCallOf(std::string_view path, TillShapes shapes) {
  if (shapes.takePos && path == "/scale/index.php") return TillCall::TakePosWeight;
  constexpr std::string_view Proxy = "/hw_proxy/";
  // A path shorter than the prefix simply compares unequal.
  if (!shapes.odoo || path.substr(0, Proxy.size()) != Proxy) return TillCall::None;
  std::string_view name = path.substr(Proxy.size());
  // Drops one slash only: "hello/" is known, "hello//" is None.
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

// ScaleClearTare counts as a command here, although AnswerTill answers it with an error and does
// not call `command`.
bool SendsCommand(TillCall call) {
  return call == TillCall::ScaleZero || call == TillCall::ScaleTare || call == TillCall::ScaleClearTare;
}

// Units are matched exactly; 1234 in "g" gives 1.234, and any other unit gives nothing rather than
// a wrong weight.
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
  // Catches what rounds to zero, so that -0.0000001 reads "0" and not "-0"; a number that is not
  // finite reads "0" as well.
  if (!std::isfinite(rounded) || rounded == 0) return "0";
  char text[400];  // the longest double in fixed notation fits
  // Fixed notation keeps exponents out: 0.00001 could otherwise be written as "1e-05".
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

// A weight of 0 stands for an empty scale, a negative weight and no usable reading alike; `info`
// tells them apart. A moving weight is still given, marked as moving.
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

std::optional<std::string> TakePosWeightText(const ReadingReport& reading) {
  const std::optional<double> kilograms = Kilograms(reading);
  // Kilograms already rules out a reading that is not connected; zero passes, as only negative
  // weights are refused.
  if (!reading.stable || !kilograms || *kilograms < 0) return std::nullopt;
  return DecimalText(*kilograms);
}

// `id` is inserted as JSON text, while `name` and `message` are plain text that is encoded here.
std::string JsonRpcError(std::string_view id, int code, std::string_view name,
                         std::string_view message) {
  const std::string data = JsonObject()
                               .Add("name", name)
                               .Add("debug", message)
                               .Add("message", message)
                               .AddRaw("arguments", "[" + JsonString(message) + "]")
                               .AddRaw("context", "{}")
                               .Text();
  const std::string error =
      JsonObject().Add("code", int64_t{code}).Add("message", message).AddRaw("data", data).Text();
  return JsonObject().Add("jsonrpc", "2.0").AddRaw("id", id).AddRaw("error", error).Text();
}

JsonRpcIdResult JsonRpcId(std::string_view body) {
  JsonReader reader(body);
  // A request without a body is taken as one without an id.
  if (reader.AtEnd()) return {};
  JsonRpcIdResult result;
  // Kept aside until the whole body is read, because broken JSON outranks a bad id: {"id": [1]}
  // gives -32600, but without its closing brace it gives -32700.
  bool idAllowed = true;
  // A batch, with an array at the top, is not an object and gets -32700.
  const bool object = reader.Peek('{') && reader.Members(0, [&](const std::string& key) {
    if (key != "id") return true;
    if (reader.Peek('"')) {
      const std::optional<std::string> text = reader.String();
      if (text) result.id = JsonString(*text);
      return text.has_value();
    }
    // Peek has passed the blanks, so the text from here begins with the value's own first
    // character, which is tested below.
    const size_t start = reader.Position();
    if (!reader.Value()) return false;
    const std::string_view value = reader.Since(start);
    const bool number = value.front() == '-' || std::isdigit(static_cast<unsigned char>(value.front()));
    const std::optional<std::string> text = number ? NumberText(value) : std::nullopt;
    // null, or a value JSON-RPC does not allow as an id.
    idAllowed = text || value == "null";
    if (text) result.id = *text;
    return true;
  });
  // Text after the closing brace makes the body invalid as well.
  if (!object || !reader.AtEnd()) return {-32700, "null"};
  if (!idAllowed) return {-32600, "null"};
  return result;
}

TillAnswer AnswerTill(TillCall call, std::string_view method, std::string_view body,
                      const ReadingReport& reading,
                      const std::function<std::string(TillCall)>& command, bool mayWait) {
  const bool get = method == "GET" || method == "HEAD";
  const TillAnswer notAllowed{405, std::string(JsonText),
                              JsonObject().Add("error", "method not allowed").Text()};
  if (call == TillCall::Hello) return get ? TillAnswer{200, std::string(PlainText), "ping"} : notAllowed;
  if (call == TillCall::TakePosWeight) {
    if (!get && method != "POST") return notAllowed;
    if (const std::optional<std::string> weight = TakePosWeightText(reading))
      return {200, std::string(PlainText), *weight};
    // Status 0 is no HTTP status: the caller must hold the request, not send this answer.
    if (mayWait) return {0, "", ""};
    return {503, std::string(PlainText), "no stable weight: " + TakePosWhyNot(reading)};
  }
  if (method != "POST") return notAllowed;

  // Read before the call is looked at, so a broken body never sends a command. JSON-RPC errors
  // travel with HTTP status 200 and their code in the body.
  const JsonRpcIdResult request = JsonRpcId(body);
  const auto answer = [](const std::string& json) { return TillAnswer{200, std::string(JsonText), json}; };
  if (request.error == -32700)
    return answer(JsonRpcError("null", -32700, "scale_display.ParseError", "the body is not JSON"));
  if (request.error == -32600)
    return answer(JsonRpcError("null", -32600, "scale_display.InvalidRequest",
                               "a request's id is a string or a number"));
  const std::string& id = request.id;
  switch (call) {
    case TillCall::Handshake: return answer(JsonRpcResult(id, "true"));
    case TillCall::Status: return answer(JsonRpcResult(id, OdooStatus(reading)));
    case TillCall::ScaleRead: return answer(JsonRpcResult(id, OdooScaleRead(reading)));
    case TillCall::ScaleClearTare:
      return answer(JsonRpcError(id, -32000, "scale_display.NotSupported",
                                 "the scale takes no command to clear the tare"));
    default: break;
  }
  // Reached by the zero and the tare. None would come here too, so the caller has to sort it out
  // first.
  const std::string whyNot = command(call);
  return answer(whyNot.empty() ? JsonRpcResult(id, "true")
                               : JsonRpcError(id, -32000, "scale_display.CommandRefused", whyNot));
}

}  // namespace scale
