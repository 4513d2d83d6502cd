/*
 * Tests the script parser and the queue that hands its steps out by time. Single steps and whole
 * scripts are parsed from text and compared with steps built by the small helpers here; refused
 * text must leave an error that quotes the step at fault. The queue is given its time as an
 * argument, so the test of a wait runs without sleeping.
 */
#include <gtest/gtest.h>

#include "tools/scale-sim/Script.h"

namespace scale::sim {
namespace {

// Fields not named here keep the defaults of Step, so the comparison also expects the parser to
// leave them alone for a step that has no use for them.
Step Make(StepKind kind, double number = 0.0) {
  Step step;
  step.kind = kind;
  step.number = number;
  return step;
}

Step UnitStep(UnitChoice::Kind kind, uint8_t code = 0) {
  Step step = Make(StepKind::Unit);
  step.unit = {kind, code};
  return step;
}

Step SignStep(bool negative) {
  Step step = Make(StepKind::Sign);
  step.negative = negative;
  return step;
}

TEST(SimScript, ParsesEveryStep) {
  const struct {
    const char* text;
    Step step;
  } cases[] = {
      {"weight 1.234", Make(StepKind::Weight, 1.234)},
      {"  weight\t-0.5 ", Make(StepKind::Weight, -0.5)},
      {"weight +2", Make(StepKind::Weight, 2)},
      {"settle 2", Make(StepKind::Settle, 2)},
      {"wait 0.25", Make(StepKind::Wait, 0.25)},
      {"unit kg", UnitStep(UnitChoice::Kind::Kilograms)},
      {"unit g", UnitStep(UnitChoice::Kind::Grams)},
      {"unit 9", UnitStep(UnitChoice::Kind::Code, 9)},
      {"sign -", SignStep(true)},
      {"sign +", SignStep(false)},
      {"zero", Make(StepKind::Zero)},
      {"tare", Make(StepKind::Tare)},
      {"register", Make(StepKind::Register)},
      {"operator 255", Make(StepKind::Operator, 255)},
      {"plu 4294967295", Make(StepKind::Plu, 4294967295.0)},
      {"price 99.9", Make(StepKind::Price, 99.9)},
      {"quit", Make(StepKind::Quit)},
  };
  for (const auto& c : cases) {
    std::string error;
    const std::optional<Step> step = ParseStep(c.text, error);
    // The assertion has to come before the dereference below, which is undefined on an empty
    // optional. It ends the test at the first text that does not parse.
    ASSERT_TRUE(step) << c.text << ": " << error;
    EXPECT_EQ(*step, c.step) << c.text;
  }
}

TEST(SimScript, RefusesBadStepsAndSaysWhy) {
  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"lift 3", "unknown step"},
      {"Weight 1", "unknown step"},
      {"weight", "needs one argument"},
      {"weight 1 2", "needs one argument"},
      {"weight 1,5", "a weight in kilograms"},
      {"weight nan", "a weight in kilograms"},
      {"weight inf", "a weight in kilograms"},
      {"settle -1", "not below 0"},
      {"wait soon", "not below 0"},
      {"unit lb", "kg, g or a unit code"},
      {"unit 256", "kg, g or a unit code"},
      {"unit 1.5", "kg, g or a unit code"},
      {"sign x", "+ or -"},
      {"operator 256", "0..255"},
      {"plu -1", "0..4294967295"},
      {"zero now", "takes no argument"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseStep(c.text, error)) << c.text;
    // Only a fragment of the reason is looked for, so the wording around it may change freely.
    EXPECT_NE(error.find(c.why), std::string::npos) << c.text << " gave: " << error;
    EXPECT_NE(error.find(c.text), std::string::npos) << "the error names the step: " << error;
  }
}

TEST(SimScript, ScriptSplitsOnSemicolonsAndLinesAndSkipsComments) {
  std::string error;
  // Four steps must come out: the comment line, the blank line and the end after the last
  // semicolon add none, and "wait 3" loses both its trailing comment and the carriage return.
  const auto steps =
      ParseScript("weight 1; settle 2\n# a comment line\n\n  wait 3 # trailing\r\nquit;", error);
  ASSERT_TRUE(steps) << error;
  const std::vector<Step> expected = {Make(StepKind::Weight, 1), Make(StepKind::Settle, 2),
                                      Make(StepKind::Wait, 3), Make(StepKind::Quit)};
  EXPECT_EQ(*steps, expected);
}

TEST(SimScript, ScriptWithOneBadStepIsRefusedWhole) {
  std::string error;
  // The bad step stands between two good ones, so neither the steps before it nor those after it
  // may be handed out.
  EXPECT_FALSE(ParseScript("weight 1;weight x;quit", error));
  EXPECT_NE(error.find("weight x"), std::string::npos) << error;
}

TEST(SimScript, WaitHoldsBackTheStepsAfterIt) {
  StepQueue queue;
  std::string error;
  queue.Append(*ParseScript("weight 1;wait 2;weight 3;zero", error));
  const SimTime start{};

  const std::optional<Step> first = queue.Take(start);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, StepKind::Weight);
  // This call meets the wait at start, which makes the next step due at start + 2 s. A later first
  // call would move that moment.
  EXPECT_FALSE(queue.Take(start)) << "the wait is consumed and holds the rest";
  ASSERT_TRUE(queue.NextDue());
  EXPECT_EQ(*queue.NextDue(), start + Seconds(2));
  EXPECT_FALSE(queue.Take(start + Seconds(1.9)));

  // Due exactly at 2 s, not after it. The name counts the steps of the script, where the wait was
  // the second.
  const std::optional<Step> third = queue.Take(start + Seconds(2));
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, Make(StepKind::Weight, 3));
  // The zero step comes out at the same instant, since a wait delays what follows it only once.
  // With the queue empty nothing is due any more.
  EXPECT_TRUE(queue.Take(start + Seconds(2)));
  EXPECT_TRUE(queue.Empty());
  EXPECT_FALSE(queue.NextDue());
}

}  // namespace
}  // namespace scale::sim
