/*
 * Turns script text into steps and hands them out when they are due. ParseScript cuts the text
 * into pieces and passes each non-blank one to ParseStep, which looks up the first word and has
 * ReadArgument check the second. Parsed steps enter a StepQueue through Append, and Take releases
 * them in order; a Wait step moves the instant before which nothing more is released.
 */
#include "tools/scale-sim/Script.h"

#include <charconv>
#include <cmath>

namespace scale::sim {

namespace {

// Blanks include '\r' because ParseScript cuts only at ';' and '\n', so a line ending in CR LF
// still carries its CR here. The result is a view into the caller's text.
std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = 0;
  while (start < text.size()) {
    const size_t blank = text.find_first_of(" \t", start);
    const size_t end = blank == std::string_view::npos ? text.size() : blank;
    // An empty stretch between two neighbouring blanks is skipped, so several blanks between words
    // count as one separator.
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// from_chars accepts no leading '+', so one is dropped first. The whole word has to be used up:
// "1.5kg" stops at 'k' and gives nothing. Words such as "inf" and "nan" do parse, which is why the
// value must also be finite.
std::optional<double> Number(std::string_view word) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  double value = 0.0;
  const auto [end, problem] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (problem != std::errc() || end != word.data() + word.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

struct Keyword {
  std::string_view name;
  StepKind kind;
};

constexpr Keyword keywords[] = {
    {"weight", StepKind::Weight}, {"settle", StepKind::Settle},
    {"unit", StepKind::Unit},     {"sign", StepKind::Sign},
    {"wait", StepKind::Wait},     {"zero", StepKind::Zero},
    {"tare", StepKind::Tare},     {"register", StepKind::Register},
    {"operator", StepKind::Operator}, {"plu", StepKind::Plu},
    {"price", StepKind::Price},   {"unplug", StepKind::Unplug},
    {"plug", StepKind::Plug},     {"quit", StepKind::Quit},
};

// A new kind without an argument has to be listed here; by default ParseStep demands a second
// word.
bool TakesArgument(StepKind kind) {
  switch (kind) {
    case StepKind::Zero: case StepKind::Tare: case StepKind::Register: case StepKind::Unplug:
    case StepKind::Plug: case StepKind::Quit:
      return false;
    default:
      return true;
  }
}

// Reads the argument of the step: nullptr when it fits, else what was expected.
const char* ReadArgument(std::string_view word, Step& step) {
  const std::optional<double> number = Number(word);
  // False as well when the word is no number, so a test of whole also guards the dereferences of
  // number after it.
  const bool whole = number && *number == std::floor(*number);
  switch (step.kind) {
    case StepKind::Weight:
      if (!number) return "a weight in kilograms";
      break;
    case StepKind::Settle: case StepKind::Wait: case StepKind::Price:
      if (!number || *number < 0) return "a number not below 0";
      break;
    case StepKind::Operator:
      if (!whole || *number < 0 || *number > 255) return "a whole number 0..255";
      break;
    case StepKind::Plu:
      if (!whole || *number < 0 || *number > 4294967295.0) return "a whole number 0..4294967295";
      break;
    case StepKind::Unit:
      if (word == "kg") {
        step.unit = {UnitChoice::Kind::Kilograms, 0};
      } else if (word == "g") {
        step.unit = {UnitChoice::Kind::Grams, 0};
      } else if (whole && *number >= 0 && *number <= 255) {
        step.unit = {UnitChoice::Kind::Code, static_cast<uint8_t>(*number)};
      } else {
        return "kg, g or a unit code 0..255";
      }
      return nullptr;
    case StepKind::Sign:
      if (word != "+" && word != "-") return "+ or -";
      step.negative = word == "-";
      return nullptr;
    default:
      return "no argument";
  }
  // The cases that get here have made sure that number holds a value; Unit and Sign return earlier
  // because they fill other fields.
  step.number = *number;
  return nullptr;
}

}  // namespace

std::optional<Step> ParseStep(std::string_view text, std::string& error) {
  const std::vector<std::string_view> words = Words(Trim(text));
  if (words.empty()) {
    error = "empty step";
    return std::nullopt;
  }
  const std::string quoted = "\"" + std::string(Trim(text)) + "\": ";
  Step step;
  bool known = false;
  for (const Keyword& keyword : keywords) {
    if (keyword.name == words[0]) {
      step.kind = keyword.kind;
      known = true;
    }
  }
  if (!known) {
    error = quoted + "unknown step";
    return std::nullopt;
  }
  // The count includes the keyword itself: "zero" is one word, "weight 1.5" is two.
  const size_t wanted = TakesArgument(step.kind) ? 2 : 1;
  if (words.size() != wanted) {
    error = quoted + (wanted == 2 ? "needs one argument" : "takes no argument");
    return std::nullopt;
  }
  if (wanted == 2) {
    if (const char* expected = ReadArgument(words[1], step)) {
      error = quoted + "expected " + expected;
      return std::nullopt;
    }
  }
  return step;
}

std::optional<std::vector<Step>> ParseScript(std::string_view text, std::string& error) {
  std::vector<Step> steps;
  while (!text.empty()) {
    const size_t end = text.find_first_of(";\n");
    std::string_view piece = text.substr(0, end);
    // The rest is taken before the piece is looked at, so the continue below still moves on
    // through the text.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const size_t comment = piece.find('#');
    if (comment != std::string_view::npos) piece = piece.substr(0, comment);
    if (Trim(piece).empty()) continue;
    std::optional<Step> step = ParseStep(piece, error);
    if (!step) return std::nullopt;
    steps.push_back(*step);
  }
  return steps;
}

void StepQueue::Append(const std::vector<Step>& steps) {
  steps_.insert(steps_.end(), steps.begin(), steps.end());
}

std::optional<Step> StepQueue::Take(SimTime now) {
  while (!steps_.empty() && now >= resumeAt_) {
    const Step step = steps_.front();
    steps_.pop_front();
    if (step.kind != StepKind::Wait) return step;
    // The wait counts from the moment it is taken, not from when it fell due. Taken at second 10,
    // "wait 2" holds the later steps until 12. The loop then tests the time again, so after "wait
    // 0" the next step comes out in the same call.
    resumeAt_ = now + Seconds(step.number);
  }
  return std::nullopt;
}

// The answer may lie in the past, which means that a step can be taken at once.
std::optional<SimTime> StepQueue::NextDue() const {
  if (steps_.empty()) return std::nullopt;
  return resumeAt_;
}

}  // namespace scale::sim
