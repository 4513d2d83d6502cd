/*
 * Writes JSON as text and checks bytes for UTF-8. Each member goes through Key, which adds the
 * separator and the quoted key, and its value is then appended to one string that starts as an
 * open brace. Strings are escaped but not checked, so bytes of doubtful encoding need ValidUtf8
 * first; nothing looks for duplicate keys.
 */
#include "output/integration/Json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace scale {

std::string JsonString(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          quoted += escaped;
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "\"";
}

bool ValidUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    const size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    // Length 0 marks a byte that cannot lead, such as a stray continuation byte or 0xC0; a
    // sequence cut short by the end fails before its missing bytes are read.
    if (length == 0 || at + length > text.size()) return false;
    for (size_t i = 1; i < length; ++i)
      if ((byte(at + i) & 0xC0) != 0x80) return false;
    // The second byte's range rules out overlong forms, surrogates and
    // points past U+10FFFF.
    const unsigned second = length > 1 ? byte(at + 1) : 0;
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
      return false;
    at += length;
  }
  return true;
}

void JsonObject::Key(std::string_view key) {
  // A size of 1 is the opening brace alone, so the first member gets no comma.
  if (text_.size() > 1) text_ += ", ";
  text_ += JsonString(key) + ": ";
}

JsonObject& JsonObject::Add(std::string_view key, std::string_view text) {
  Key(key);
  text_ += JsonString(text);
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, bool value) {
  Key(key);
  text_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, int64_t value) {
  Key(key);
  text_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, std::optional<double> value) {
  Key(key);
  // JSON has no NaN or infinity, so they are written as null too.
  if (!value || !std::isfinite(*value)) {
    text_ += "null";
    return *this;
  }
  // The shortest text that reads back as the same number, with a point.
  char number[32];
  const auto result = std::to_chars(number, number + sizeof number, *value);
  text_.append(number, result.ptr);
  return *this;
}

JsonObject& JsonObject::AddRaw(std::string_view key, std::string_view json) {
  Key(key);
  text_ += json;
  return *this;
}

}  // namespace scale
