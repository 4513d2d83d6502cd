/*
 * Reads and writes the text of a mark, a record's version followed by its log's identity.
 */
#include "output/integration/MqttMarks.h"

#include "base/Settings.h"

namespace scale {

MqttMark AcknowledgedIn(const std::string& mark, const std::string& logAtStart,
                        const std::string& log) {
  const size_t blank = mark.find(' ');
  std::string markedLog = blank == std::string::npos ? "" : mark.substr(blank + 1);
  // If only blanks follow, npos makes erase empty the text, and the mark counts for logAtStart.
  markedLog.erase(0, markedLog.find_first_not_of(' '));
  if (markedLog.empty()) markedLog = logAtStart;
  if (markedLog != log) return {};
  const std::string version = mark.substr(0, blank);
  const size_t dot = version.find('.');
  return {ProfileNumber(version), dot == std::string::npos ? 0 : ProfileNumber(version.substr(dot + 1))};
}

std::string MarkText(MqttMark mark, const std::string& log) {
  // Revision 0 is left out, {10, 0} giving "10 ..."; without a dot it reads back as 0.
  const std::string revision = mark.revision != 0 ? "." + std::to_string(mark.revision) : "";
  return std::to_string(mark.number) + revision + " " + log;
}

}  // namespace scale
