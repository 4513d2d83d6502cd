// Each protocol's parse alone: bytes and the decoder's state in, what the
// answer says out. No port, no clock, no front end.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/Format.h"
#include "engine/serial/SerialProtocols.h"

namespace scale {
namespace {

class ParseTest : public ::testing::Test {
 protected:
  // PanelText and KilogramText follow the display locale; the expected texts have a decimal comma,
  // so the locale is named before each test.
  void SetUp() override { UseDisplayLocale("ru_RU.UTF-8"); }
  void TearDown() override { UseDisplayLocale(); }
};

TEST_F(ParseTest, EachProtocolsAnswerGivesItsReadingIndicatorsAndButtons) {
  // The poll letter and unit code are state going into the parse, the last three fields what must
  // come out. An empty optional means the answer says nothing on that point, which differs from a
  // status of 0 or buttons switched off.
  struct Case {
    int32_t protocol;
    uint8_t pollLetter;
    uint32_t unitCode;
    std::vector<uint8_t> bytes;
    const char* panel;  // nullptr: the panel is left alone
    std::optional<uint8_t> status;
    std::optional<bool> buttons;
  };
  // Copies 16 bytes, zeros included, so the literal with its terminating zero must be at least
  // that long.
  const auto line = [](const char* text) { return std::vector<uint8_t>(text, text + 16); };
  // Weights are sent low byte first: 39 30 is 0x3039, or 12345, shown as 1234,5 g under unit 1.
  // Protocols 1 and 2 carry the sign in a fifth byte, protocol 3 in the top bit of the second: 7B
  // 80 is minus 123. Protocol 2 sends no status, so a zero weight yields 0x40.
  const Case cases[] = {
      {1, 0, 0, {0x80, 0x00, 0xD2, 0x04, 0x00}, "1,234 kg", 0x80, true},
      {1, 0, 0, {0x21, 0x01, 0x39, 0x30, 0x01}, "- 1234,5 g", 0x21, true},
      {2, 0, 0, {0x55, 0xAA, 0xD2, 0x04, 0x00}, "1,234 kg", 0x00, std::nullopt},
      {2, 0, 0, {0x55, 0xAA, 0x00, 0x00, 0x01}, "- 0,000 kg", 0x40, std::nullopt},
      {3, WeightPoll, 4, {0x7B, 0x80}, "- 1,23 kg", std::nullopt, true},
      {3, WeightPoll, 2, {0x7B, 0x00}, "- - -", std::nullopt, false},
      {3, StatusPoll, 0, {0xC0, 0x05}, nullptr, 0xC0, std::nullopt},
      {4, 0, 0, line("ST,GS   12.3456g"), "  12.3456g", std::nullopt, std::nullopt},
      {4, 0, 0, line("US,GS\0\0\0\0\0\0\0\0\0\0"), "", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("protocol " + std::to_string(c.protocol) + " " + (c.panel ? c.panel : "(none)"));
    // Each case gets its own state, because a status answer of protocol 3 changes the unit code.
    SerialDecoderState state;
    state.PollLetter = c.pollLetter;
    state.UnitCode = c.unitCode;
    const auto answer = SerialProtocolFor(c.protocol).Parse(c.bytes, state);
    ASSERT_TRUE(answer);
    // Stops the test before the optional is read below if no reading came back.
    ASSERT_EQ(answer->Shown.has_value(), c.panel != nullptr);
    if (c.panel) {
      EXPECT_EQ(PanelText(*answer->Shown), c.panel);
    }
    EXPECT_EQ(answer->Status, c.status);
    EXPECT_EQ(answer->ScaleButtons, c.buttons);
  }
}

TEST_F(ParseTest, WhatIsNoAnswerOfTheProtocolGivesNothing) {
  SerialDecoderState state;
  const std::vector<uint8_t> frame{0x55, 0xAA, 0xD2, 0x04, 0x00};
  EXPECT_FALSE(ParseTableAnswer(std::span(frame).first(4), state)) << "short";
  EXPECT_FALSE(ParseTableFrame(std::vector<uint8_t>{0x55, 0xAB, 0xD2, 0x04, 0x00}, state));
  EXPECT_FALSE(ParseTableFrame(std::span(frame).first(4), state));
  EXPECT_FALSE(ParseLabLine(std::span(frame), state));
  // Two bytes are the right length here, but without a letter they could be a weight or a status.
  state.PollLetter = 0;
  EXPECT_FALSE(ParsePlatformAnswer(std::span(frame).first(2), state)) << "nothing was asked";
}

// The platform's status answer carries the unit code of the weights after it.
TEST_F(ParseTest, PlatformStatusAnswerSetsTheUnitOfTheNextWeight) {
  // One state serves both calls, as it carries the unit from the first answer to the second:
  // 0x3039 is 12345, which unit 1 makes 1234,5 g, or 1,2345 kg.
  SerialDecoderState state;
  state.PollLetter = StatusPoll;
  ASSERT_TRUE(ParsePlatformAnswer(std::vector<uint8_t>{0x80, 0x01}, state));
  EXPECT_EQ(state.UnitCode, 1u);
  state.PollLetter = WeightPoll;
  const auto weight = ParsePlatformAnswer(std::vector<uint8_t>{0x39, 0x30}, state);
  ASSERT_TRUE(weight && weight->Shown);
  EXPECT_EQ(PanelText(*weight->Shown), "1234,5 g");
  EXPECT_EQ(KilogramText(*weight->Shown), "1,2345");
}

}  // namespace
}  // namespace scale
