/*
 * Splits a displayed weight into a signed number and a unit, working left to right: sign, digits,
 * optional fraction, then letters. Anything else left over makes the whole text fail instead of
 * giving a partial result.
 */
#include "base/WeightText.h"

#include <cctype>
#include <charconv>

namespace scale {
namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<WeightValue> ParseWeightText(std::string_view text) {
  text = Trimmed(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text = Trimmed(text.substr(1));
  }
  std::string number;
  size_t at = 0;
  while (at < text.size() && Digit(text[at])) number += text[at++];
  if (number.empty()) return std::nullopt;
  // A separator counts only with a digit after it; in "12. kg" the dot stays with the unit and the
  // text is refused.
  if (at + 1 < text.size() && (text[at] == ',' || text[at] == '.') && Digit(text[at + 1])) {
    number += '.';
    for (++at; at < text.size() && Digit(text[at]); ++at) number += text[at];
  }
  WeightValue weight;
  // from_chars expects a dot whatever the locale, which is why "1,234" was rebuilt as "1.234".
  const auto parsed = std::from_chars(number.data(), number.data() + number.size(), weight.value);
  if (parsed.ec != std::errc()) return std::nullopt;
  if (negative) weight.value = -weight.value;
  const std::string_view unit = Trimmed(text.substr(at));
  for (const char c : unit)
    if (!std::isalpha(static_cast<unsigned char>(c))) return std::nullopt;
  weight.unit = unit;
  return weight;
}

}  // namespace scale
