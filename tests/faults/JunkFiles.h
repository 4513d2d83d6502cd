#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace scale::testing {

// Bytes of every value, NUL and line ends among them, the same for a seed.
inline std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(byte(generator));
  return bytes;
}

// The same without a single line end.
inline std::string RandomLine(size_t size, uint32_t seed) {
  std::string bytes = RandomBytes(size, seed);
  for (char& c : bytes)
    if (c == '\n' || c == '\r') c = 'n';
  return bytes;
}

// The lines of a file as the reader sees them: CR LF, LF and CR alone each
// end a line; a last line without its end counts.
inline std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
    if (end < text.size() && text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

// The lines of `after` that are not `before` kept in order, or nothing with
// `lost` set to the first line of `before` that did not stay.
inline std::vector<std::string> AddedLines(const std::vector<std::string>& before,
                                           const std::vector<std::string>& after,
                                           std::string* lost) {
  std::vector<std::string> added;
  size_t kept = 0;
  for (const std::string& line : after) {
    if (kept < before.size() && line == before[kept])
      ++kept;
    else
      added.push_back(line);
  }
  if (kept < before.size()) {
    *lost = before[kept];
    return {};
  }
  return added;
}

}  // namespace scale::testing
