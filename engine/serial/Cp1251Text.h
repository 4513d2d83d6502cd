#pragma once
#include <string>
#include <string_view>

namespace scale {

// Narrow text of code page 1251 as UTF-8. The one byte the code page leaves
// unassigned (0x98) becomes U+0098, as the platform's own conversion does.
std::string Utf8FromCp1251(std::string_view text);

}  // namespace scale
