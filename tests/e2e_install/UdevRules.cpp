/*
 * Reads udev rules by hand, with one position moving forward through each line. UdevRuleLines
 * picks the lines that hold rules; ParseUdevRule splits one such line into pairs and hands each
 * finished pair to CheckPair before it looks for the comma. CheckPair answers with a reason or an
 * empty string, using the sets of key names. The first fault ends the parse, so a caller gets all
 * the pairs of a line or none.
 */
#include "e2e_install/UdevRules.h"

#include <cctype>
#include <set>
#include <sstream>

namespace scale::testing {
namespace {

// A key stands in one of MatchOnly, AssignOnly and Either, or it is unknown. A new key must join
// one of them, and also NeedAttribute or MayHaveAttribute if it can take an attribute.
const std::set<std::string> MatchOnly{"ACTION",  "DEVPATH", "KERNEL", "KERNELS", "SUBSYSTEM",
                                      "SUBSYSTEMS", "DRIVER", "DRIVERS", "ATTRS",  "TAGS",
                                      "CONST",   "TEST",    "PROGRAM", "RESULT"};
const std::set<std::string> AssignOnly{"OWNER", "GROUP", "MODE", "SECLABEL", "RUN",
                                       "LABEL", "GOTO",  "IMPORT", "OPTIONS"};
const std::set<std::string> Either{"NAME", "SYMLINK", "ATTR", "SYSCTL", "ENV", "TAG"};
const std::set<std::string> NeedAttribute{"ATTR", "ATTRS", "SYSCTL", "ENV", "SECLABEL",
                                          "CONST", "IMPORT"};
const std::set<std::string> MayHaveAttribute{"TEST", "RUN"};

// The cast matters: isspace is undefined for negative values, which a plain char may hold for
// bytes above 127.
void SkipBlanks(const std::string& line, size_t& at) {
  while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
}

std::string CheckPair(const UdevPair& pair) {
  const bool known = MatchOnly.count(pair.Key) || AssignOnly.count(pair.Key) ||
                     Either.count(pair.Key);
  if (!known) return "unknown key " + pair.Key;
  if (MatchOnly.count(pair.Key) && !pair.IsMatch())
    return pair.Key + " only matches, but has " + pair.Operator;
  if (AssignOnly.count(pair.Key) && pair.IsMatch())
    return pair.Key + " only assigns, but has " + pair.Operator;
  if (NeedAttribute.count(pair.Key) && pair.Attribute.empty())
    return pair.Key + " needs {attribute}";
  if (!NeedAttribute.count(pair.Key) && !MayHaveAttribute.count(pair.Key) &&
      !pair.Attribute.empty())
    return pair.Key + " takes no {attribute}";
  if (pair.Key == "OPTIONS") {
    std::istringstream options(pair.Value);
    for (std::string option; std::getline(options, option, ',');) {
      const std::string name = option.substr(0, option.find('='));
      static const std::set<std::string> valued{"link_priority", "string_escape",
                                                "static_node", "log_level"};
      static const std::set<std::string> plain{"watch", "nowatch", "db_persist"};
      // A valued option needs at least one character after its "=": "link_priority=" has 14
      // characters, no more than the name's 13 plus 1, and is bad, as is the bare name. Plain
      // options must match whole, so "watch=1" is bad, and so is " watch" with a blank after the
      // comma.
      if (valued.count(name) ? option.size() <= name.size() + 1 : !plain.count(option))
        return "bad option \"" + option + "\"";
    }
  }
  return "";
}

}  // namespace

std::optional<std::vector<UdevPair>> ParseUdevRule(const std::string& line, std::string& whyNot) {
  std::vector<UdevPair> pairs;
  size_t at = 0;
  for (;;) {
    SkipBlanks(line, at);
    UdevPair pair;
    while (at < line.size() && (std::isupper(static_cast<unsigned char>(line[at])) || line[at] == '_'))
      pair.Key += line[at++];
    if (pair.Key.empty()) {
      whyNot = "no key at column " + std::to_string(at + 1);
      return std::nullopt;
    }
    if (at < line.size() && line[at] == '{') {
      const size_t close = line.find('}', at);
      if (close == std::string::npos || close == at + 1) {
        whyNot = "bad {attribute} after " + pair.Key;
        return std::nullopt;
      }
      pair.Attribute = line.substr(at + 1, close - at - 1);
      at = close + 1;
    }
    SkipBlanks(line, at);
    // "==" must be tried before "=", or KERNEL=="sda" would be read as "=" followed by an unquoted
    // value.
    for (const char* op : {"==", "!=", "+=", "-=", ":=", "="}) {
      if (line.compare(at, std::string(op).size(), op) == 0) {
        pair.Operator = op;
        break;
      }
    }
    if (pair.Operator.empty()) {
      whyNot = "no operator after " + pair.Key;
      return std::nullopt;
    }
    at += pair.Operator.size();
    SkipBlanks(line, at);
    if (at >= line.size() || line[at] != '"') {
      whyNot = "the value of " + pair.Key + " is not quoted";
      return std::nullopt;
    }
    for (++at; at < line.size() && line[at] != '"'; ++at) {
      // A backslash is dropped and the character after it kept, so an escaped quote does not end
      // the value.
      if (line[at] == '\\' && at + 1 < line.size()) ++at;
      pair.Value += line[at];
    }
    if (at >= line.size()) {
      whyNot = "the value of " + pair.Key + " has no closing quote";
      return std::nullopt;
    }
    ++at;
    // An empty reason means the pair is good, so whyNot is empty after a successful parse.
    whyNot = CheckPair(pair);
    if (!whyNot.empty()) return std::nullopt;
    pairs.push_back(pair);
    SkipBlanks(line, at);
    if (at == line.size()) return pairs;
    if (line[at] != ',') {
      whyNot = "expected a comma at column " + std::to_string(at + 1);
      return std::nullopt;
    }
    // Another pair must follow a comma: KERNEL=="sda", with nothing after it fails with no key at
    // column 15.
    ++at;
  }
}

std::vector<std::string> UdevRuleLines(const std::string& text) {
  std::vector<std::string> rules;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // An indented # still marks a comment. Rule lines keep their leading blanks, which
    // ParseUdevRule skips.
    const size_t start = line.find_first_not_of(" \t");
    if (start != std::string::npos && line[start] != '#') rules.push_back(line);
  }
  return rules;
}

}  // namespace scale::testing
