#pragma once
#include <optional>
#include <string>
#include <vector>

namespace scale::testing {

// One KEY{attribute}OPERATOR"value" of a udev rule.
struct UdevPair {
  std::string Key;
  std::string Attribute;
  std::string Operator;
  std::string Value;
  bool IsMatch() const { return Operator == "==" || Operator == "!="; }
};

// The pairs of one rule line, checked as udev reads them: known keys, a
// match operator for keys that only match and an assignment for keys that
// only assign, an attribute where the key needs one, and quoted values. On
// a fault, nothing, with the reason in whyNot. For systems whose udevadm
// cannot verify a rules file yet.
std::optional<std::vector<UdevPair>> ParseUdevRule(const std::string& line, std::string& whyNot);

// The rule lines of a rules file: neither blank nor comments.
std::vector<std::string> UdevRuleLines(const std::string& text);

}  // namespace scale::testing
