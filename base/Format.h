#pragma once
#include <string>

namespace scale {

// The display formatter: printf formats with the decimal separator of the
// user's LC_NUMERIC locale (a comma under ru_RU). "%f" without a precision
// gives two decimals. Makes every weight text.
std::string DisplayFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The plain formatter: the same formats, always with a point. Makes log lines,
// the registration line and the scale list lines.
std::string PlainFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Takes the display locale from the environment (LC_ALL, LC_NUMERIC, LANG),
// or from the given name; done once at start, again by tests.
void UseDisplayLocale(const char* name = "");

}  // namespace scale
