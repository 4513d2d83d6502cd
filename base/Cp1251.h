#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace scale {

// The settings file and the weighing log are narrow text in code page 1251;
// inside the program texts are UTF-8. These convert at the file boundary.

// A character code page 1251 cannot hold (or a broken UTF-8 sequence)
// becomes "?".
std::string Utf8ToCp1251(std::string_view utf8);
// The one byte the code page leaves unassigned (0x98) becomes U+0098, and
// U+0098 becomes that byte again on the way back.
std::string Cp1251ToUtf8(std::string_view narrow);

// Folds letter case of code page 1251 text: Latin and Cyrillic capitals
// become small letters; every other byte stays.
std::string FoldCaseCp1251(std::string_view narrow);

// The first `characters` characters of a UTF-8 text: the prefix that fits a
// narrow buffer of that many characters, since code page 1251 spends one
// byte on each.
std::string NarrowPrefix(std::string_view utf8, size_t characters);

}  // namespace scale
