// The reader and writer of the settings file and the weighing log, on text
// in memory: what is read, written back and read again must be the same, in
// the document and in the text it is written as.
//
// Input: the file's text, then, after a zero byte, names separated by zero
// bytes, taken in pairs as section and key (UTF-8; 16 pairs at most). They
// are asked for as well as the keys the display itself reads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "base/IniFile.h"
#include "base/Settings.h"

using namespace scale;

namespace {

using Name = std::pair<std::string, std::string>;

// What the settings and the log ask for.
const std::vector<Name>& DisplayNames() {
  static const std::vector<Name> names = [] {
    std::vector<Name> list;
    for (const char* key : {"COM_Port", "COM_Protocol", "Count_Log", "EDisplay_Left", "EDisplay_On",
                            "EDisplay_Top", "Emul_Key", "IP_Addr", "IP_Port", "Label_Off",
                            "Start_Tray"})
      list.emplace_back("Base", key);
    for (const char* section : {"Настольные весы серии DQ-E (протокол N2)",
                                "127 . 000 . 000 . 002  - LBX"})
      for (const char* key : {"Count", "000001 "}) list.emplace_back(section, key);
    return list;
  }();
  return names;
}

// The pairs of names after the text; a few are enough to mix names up.
std::vector<Name> InputNames(const std::string& input, size_t from) {
  constexpr size_t MostPairs = 16;
  std::vector<std::string> parts;
  while (from <= input.size() && parts.size() < 2 * MostPairs) {
    const size_t end = input.find('\0', from);
    parts.push_back(input.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  std::vector<Name> names;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) names.emplace_back(parts[i], parts[i + 1]);
  return names;
}

std::vector<std::string> ReadAll(const IniDocument& document, const std::vector<Name>& names) {
  std::vector<std::string> values;
  for (const auto& [section, key] : names) values.push_back(document.Read(section, key));
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t textEnd = input.find('\0');
  const std::vector<Name> asked =
      InputNames(input, textEnd == std::string::npos ? input.size() + 1 : textEnd + 1);
  std::vector<Name> names = DisplayNames();
  names.insert(names.end(), asked.begin(), asked.end());

  IniDocument document = ParseIniText(input.substr(0, textEnd));
  const std::string text = IniText(document);
  const IniDocument reread = ParseIniText(text);
  // The text as written is read as the same document, and written alike.
  FUZZ_REQUIRE(IniText(reread) == text);
  const std::vector<std::string> values = ReadAll(document, names);
  FUZZ_REQUIRE(ReadAll(reread, names) == values);
  for (const std::string& value : values) ProfileNumber(value);

  // Every value written back to the key it came from: nothing read changes.
  // The display's own names first; after each of the input's, its names are
  // read again, since a later write could hide what an earlier one broke.
  const std::vector<std::string> askedValues(values.end() - static_cast<std::ptrdiff_t>(asked.size()),
                                             values.end());
  for (size_t i = 0; i < names.size(); ++i) {
    const auto& [section, key] = names[i];
    document.Set({{section, key, values[i]}});
    if (i >= DisplayNames().size()) FUZZ_REQUIRE(ReadAll(document, asked) == askedValues);
  }
  FUZZ_REQUIRE(ReadAll(document, names) == values);
  const IniDocument written = ParseIniText(IniText(document));
  FUZZ_REQUIRE(ReadAll(written, names) == values);
  return 0;
}
