#include "base/Format.h"

#include <clocale>
#include <cstdarg>
#include <cstring>
#include <locale.h>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace scale {
namespace {

std::mutex localeMutex;
locale_t displayLocale = nullptr;

// The numeric locale of that name ("" = from the environment), made once and
// kept for the whole run: another thread may still be formatting with a
// locale that UseDisplayLocale replaced. Caller holds localeMutex.
locale_t NumericLocale(const std::string& name) {
  static auto& made = *new std::map<std::string, locale_t>;  // outlives every thread
  locale_t& locale = made[name];
  if (!locale) locale = newlocale(LC_NUMERIC_MASK, name.c_str(), nullptr);
  if (!locale) locale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  return locale;
}

locale_t DisplayLocale() {
  std::lock_guard lock(localeMutex);
  if (!displayLocale) displayLocale = NumericLocale("");
  return displayLocale;
}

locale_t PlainLocale() {
  std::lock_guard lock(localeMutex);
  return NumericLocale("C");
}

// The formats follow the convention in which "%f" without a precision gives
// two decimals, not printf's six: a precision of 2 is written in.
std::string WithTwoDecimalDefault(const char* format) {
  std::string rewritten;
  for (const char* at = format; *at; ++at) {
    rewritten += *at;
    if (*at != '%') continue;
    if (at[1] == '%') {
      rewritten += *++at;
      continue;
    }
    const char* conversion = at + 1;
    bool precision = false;
    while (*conversion && std::strchr("-+ #0123456789.lLhjzt", *conversion)) {
      precision = precision || *conversion == '.';
      ++conversion;
    }
    rewritten.append(at + 1, conversion);
    if (*conversion == 'f' && !precision) rewritten += ".2";
    at = conversion - 1;
  }
  return rewritten;
}

// Formats on this thread under the given numeric locale, whatever the
// process-wide locale is.
std::string FormatIn(locale_t locale, const char* rawFormat, va_list args) {
  const std::string rewritten = WithTwoDecimalDefault(rawFormat);
  const char* format = rewritten.c_str();
  const locale_t previous = uselocale(locale);
  va_list probe;
  va_copy(probe, args);
  const int length = vsnprintf(nullptr, 0, format, probe);
  va_end(probe);
  std::string text;
  if (length > 0) {
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    vsnprintf(buffer.data(), buffer.size(), format, args);
    text.assign(buffer.data(), static_cast<size_t>(length));
  }
  uselocale(previous);
  return text;
}

}  // namespace

std::string DisplayFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatIn(DisplayLocale(), format, args);
  va_end(args);
  return text;
}

std::string PlainFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatIn(PlainLocale(), format, args);
  va_end(args);
  return text;
}

void UseDisplayLocale(const char* name) {
  std::lock_guard lock(localeMutex);
  displayLocale = NumericLocale(name);
}

}  // namespace scale
