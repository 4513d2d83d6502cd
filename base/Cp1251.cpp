#include "base/Cp1251.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace scale {
namespace {

bool IsAscii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Length of the UTF-8 character at the start of the text: its lead byte and
// the continuation bytes that follow, as many as the lead byte announces. A
// broken sequence thus counts as one character and never swallows the next.
size_t Utf8CharacterLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text.front());
  size_t announced = 1;
  if (lead >= 0xC2 && lead <= 0xF4) announced = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  size_t length = 1;
  while (length < announced && length < text.size() &&
         (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
    ++length;
  return length;
}

// What stands in the output for input that iconv cannot convert, and how
// many input bytes it replaces.
struct Replacement {
  std::string_view Text;
  size_t Skipped;
};

// Converts with iconv, asking `replace` about input it cannot convert.
// `outputPerInputByte` bounds the output, replacements included, so the
// buffer never runs short.
std::string Convert(const char* to, const char* from, std::string_view in,
                    size_t outputPerInputByte, Replacement (*replace)(std::string_view rest)) {
  iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  std::string out(in.size() * outputPerInputByte, '\0');
  char* inPtr = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  while (inLeft > 0) {
    if (iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) break;
    // EILSEQ, or EINVAL for a sequence cut off at the end.
    if (errno != EILSEQ && errno != EINVAL) break;
    const Replacement replacement = replace(std::string_view(inPtr, inLeft));
    if (replacement.Text.size() > outLeft) break;
    outPtr = std::copy(replacement.Text.begin(), replacement.Text.end(), outPtr);
    outLeft -= replacement.Text.size();
    const size_t skipped = std::min(inLeft, replacement.Skipped);
    inPtr += skipped;
    inLeft -= skipped;
  }
  iconv_close(converter);
  out.resize(out.size() - outLeft);
  return out;
}

// The code page leaves 0x98 unassigned; like the platform's own conversion,
// it stands for U+0098, so such a byte survives a round trip.
constexpr std::string_view Unassigned1251 = "\x98";
constexpr std::string_view Unassigned1251Utf8 = "\xC2\x98";

constexpr std::array<unsigned char, 256> MakeFoldTable() {
  std::array<unsigned char, 256> table{};
  for (int i = 0; i < 256; ++i) table[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
  for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<size_t>(c)] = static_cast<unsigned char>(c + 0x20);
  // А..Я are 0xC0..0xDF, а..я are 0xE0..0xFF.
  for (int c = 0xC0; c <= 0xDF; ++c) table[static_cast<size_t>(c)] = static_cast<unsigned char>(c + 0x20);
  // The capitals outside that block, each with its small letter.
  constexpr std::array<std::array<unsigned char, 2>, 15> pairs{{
      {0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D}, {0x8E, 0x9E},
      {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC}, {0xA5, 0xB4}, {0xA8, 0xB8}, {0xAA, 0xBA},
      {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE},
  }};
  for (const auto& pair : pairs) table[pair[0]] = pair[1];
  return table;
}

constexpr std::array<unsigned char, 256> FoldTable = MakeFoldTable();

}  // namespace

std::string Utf8ToCp1251(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  return Convert("CP1251", "UTF-8", utf8, 1, [](std::string_view rest) {
    if (rest.starts_with(Unassigned1251Utf8)) return Replacement{Unassigned1251, 2};
    return Replacement{"?", Utf8CharacterLength(rest)};
  });
}

std::string Cp1251ToUtf8(std::string_view narrow) {
  if (IsAscii(narrow)) return std::string(narrow);
  return Convert("UTF-8", "CP1251", narrow, 3, [](std::string_view) {
    return Replacement{Unassigned1251Utf8, 1};
  });
}

std::string FoldCaseCp1251(std::string_view narrow) {
  std::string folded(narrow);
  for (char& c : folded) c = static_cast<char>(FoldTable[static_cast<unsigned char>(c)]);
  return folded;
}

std::string NarrowPrefix(std::string_view utf8, size_t characters) {
  size_t at = 0;
  for (size_t counted = 0; counted < characters && at < utf8.size(); ++counted)
    at += Utf8CharacterLength(utf8.substr(at));
  return std::string(utf8.substr(0, at));
}

}  // namespace scale
