#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace scale::testing {

// The lines of a trace file without their time stamps; a line that does
// not start with one (HH:MM:SS.mmm and a blank) fails the test.
inline std::vector<std::string> TraceBodies(const std::string& path) {
  static const std::regex stamped(R"(([01]\d|2[0-3]):[0-5]\d:[0-5]\d\.\d{3} (.*))");
  std::vector<std::string> bodies;
  std::ifstream in(path, std::ios::binary);
  std::smatch match;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_match(line, match, stamped))
      bodies.push_back(match[2].str());
    else
      ADD_FAILURE() << "no time stamp: \"" << line << '"';
  }
  return bodies;
}

// The program's own lines among them, without the date lines.
inline std::vector<std::string> TraceNotes(const std::vector<std::string>& bodies) {
  std::vector<std::string> notes;
  for (const std::string& body : bodies)
    if (body.rfind("** ", 0) == 0 && body.rfind("** date ", 0) != 0) notes.push_back(body);
  return notes;
}

}  // namespace scale::testing
