#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scale {

// A JSON string literal of UTF-8 text, quotes and escapes included.
std::string JsonString(std::string_view text);

// Whether the bytes are UTF-8 by its rules: no overlong forms, no
// surrogates, nothing past U+10FFFF.
bool ValidUtf8(std::string_view text);

// Builds one JSON object, member by member, in the order added.
class JsonObject {
 public:
  JsonObject& Add(std::string_view key, std::string_view text);
  JsonObject& Add(std::string_view key, const char* text) { return Add(key, std::string_view(text)); }
  JsonObject& Add(std::string_view key, bool value);
  JsonObject& Add(std::string_view key, int64_t value);
  // A number, or null when there is none.
  JsonObject& Add(std::string_view key, std::optional<double> value);
  // A value that is JSON already.
  JsonObject& AddRaw(std::string_view key, std::string_view json);
  std::string Text() const { return text_ + "}"; }

 private:
  void Key(std::string_view key);
  std::string text_ = "{";
};

}  // namespace scale
