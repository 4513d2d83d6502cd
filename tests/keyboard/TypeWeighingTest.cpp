#include <gtest/gtest.h>

#include <chrono>

#include "base/Format.h"
#include "base/Settings.h"
#include "engine/EngineState.h"
#include "engine/EngineState.h"
#include "engine/MainWindowFields.h"
#include "engine/Publication.h"
#include "engine/WeighingOutput.h"
#include "output/KeyboardEmulation.h"
#include "output/WeighingLog.h"
#include "support/EngineState.h"
#include "tests/keyboard/RecordingKeyboard.h"

namespace scale {
namespace {

using testing::RecordingKeyboard;

// What the back end should be asked for when the given keys are typed.
std::vector<std::string> Typed(const std::vector<int>& keys) {
  if (keys.empty()) return {};
  std::vector<std::string> calls{"begin"};
  for (int key : keys) {
    calls.push_back("press " + std::to_string(key));
    calls.push_back("release " + std::to_string(key));
  }
  calls.push_back("end");
  return calls;
}

// Types each weighing the engine hands over, as the weighing log does after
// writing its record.
class TypingOutput : public WeighingOutput {
 public:
  TypingOutput() { SetWeighingOutput(this); }
  ~TypingOutput() override { SetWeighingOutput(nullptr); }
  void LogFileName() override {}
  void RecordWeighing(const Weighing& weighing) override {
    TypeWeighing(KilogramText(weighing.Shown), weighing.EmulKey, weighing.KeyPauseMs);
  }
};

class TypeWeighingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RemakeEngine();
    UseDisplayLocale("ru_RU.UTF-8");
    SetKeyboardBackEnd(&keyboard);
  }
  void TearDown() override {
    SetKeyboardBackEnd(nullptr);
    RemakeEngine();
    UseDisplayLocale();
  }
  // A weighing handed over while the mode is set, of a reading in
  // kilograms typed as `kilograms` ("-1,234", "1,5").
  void Type(int32_t mode, const std::string& kilograms) {
    SlaceDlg().EmulKey = mode;
    const bool negative = kilograms.front() == '-';
    const std::string digits = kilograms.substr(negative ? 1 : 0);
    const size_t comma = digits.find(',');
    const WeightScale* scales[] = {&WholeKilograms, &TenthsOfKilogram, &HundredthsOfKilogram,
                                   &ThousandthsOfKilogram};
    const size_t decimals = comma == std::string::npos ? 0 : digits.size() - comma - 1;
    std::string count = digits;
    if (comma != std::string::npos) count.erase(comma, 1);
    shown = CountReading(*scales[decimals], static_cast<uint32_t>(std::stoul(count)), negative);
    RecordWeighing(shown);
  }

  Reading shown;
  RecordingKeyboard keyboard;
  TypingOutput output;
};

TEST_F(TypeWeighingTest, EachModeTypesItsKeysAroundTheValueOnTheKeypad) {
  struct Case {
    const char* locale;
    int32_t mode;
    const char* weightText;
    std::vector<int> keys;
  };
  const std::vector<int> small{96, 110, 96, 96, 101};  // 0,005
  auto with = [](std::vector<int> keys, std::initializer_list<int> more) {
    keys.insert(keys.end(), more);
    return keys;
  };
  const Case cases[] = {
      {"ru_RU.UTF-8", 0, "-1,234", {}},
      {"ru_RU.UTF-8", 1, "0,005", with({123}, {96, 110, 96, 96, 101})},
      {"ru_RU.UTF-8", 2, "0,005", small},
      {"ru_RU.UTF-8", 3, "0,005", with(small, {13})},
      {"ru_RU.UTF-8", 4, "-1,234", {109, 97, 110, 98, 99, 100, 9, 13}},
      {"ru_RU.UTF-8", 5, "0,005", with(small, {9, 32})},
      {"ru_RU.UTF-8", 6, "0,005", small},
      {"ru_RU.UTF-8", -1, "0,005", small},
      {"en_US.UTF-8", 2, "12.5", {97, 98, 110, 101}},
      // Only the separator of the display locale is the keypad's decimal key.
      {"ru_RU.UTF-8", 2, "12.5", {97, 98, 101}},
      {"en_US.UTF-8", 3, "7,5", {103, 101, 13}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " mode " + std::to_string(c.mode) + " " + c.weightText);
    UseDisplayLocale(c.locale);
    keyboard.calls.clear();
    TypeWeighing(c.weightText, c.mode);
    EXPECT_EQ(keyboard.calls, Typed(c.keys));
  }
}

TEST_F(TypeWeighingTest, EveryPressAndReleaseIsFollowedByTenMilliseconds) {
  const auto start = RecordingKeyboard::Clock::now();
  Type(4, "-1,234");
  const auto returned = RecordingKeyboard::Clock::now();

  ASSERT_EQ(keyboard.calls, Typed({109, 97, 110, 98, 99, 100, 9, 13}));
  // calls: begin, 16 key events, end. Each key event is followed by a pause.
  for (size_t i = 1; i + 1 < keyboard.times.size(); ++i) {
    SCOPED_TRACE(keyboard.calls[i]);
    EXPECT_GE(keyboard.times[i + 1] - keyboard.times[i], std::chrono::milliseconds(10));
  }
  EXPECT_GE(returned - start, std::chrono::milliseconds(160));
}

// Key_Pause, as the engine hands it over with the weighing: each key event
// is followed by that many milliseconds, none at 0.
TEST_F(TypeWeighingTest, KeyPauseOfTheWeighingFollowsEveryPressAndRelease) {
  for (const int32_t pause : {45, 0}) {
    SCOPED_TRACE("Key_Pause " + std::to_string(pause));
    keyboard.calls.clear();
    keyboard.times.clear();
    SlaceDlg().KeyPause = pause;
    const auto start = RecordingKeyboard::Clock::now();
    Type(4, "-1,234");
    const auto took = RecordingKeyboard::Clock::now() - start;

    ASSERT_EQ(keyboard.calls, Typed({109, 97, 110, 98, 99, 100, 9, 13}));
    for (size_t i = 1; i + 1 < keyboard.times.size(); ++i) {
      SCOPED_TRACE(keyboard.calls[i]);
      EXPECT_GE(keyboard.times[i + 1] - keyboard.times[i], std::chrono::milliseconds(pause));
    }
    EXPECT_GE(took, std::chrono::milliseconds(16 * pause));
    // The 10 ms of the default would come to 160.
    if (pause == 0) {
      EXPECT_LT(took, std::chrono::milliseconds(100));
    }
  }
}

// The weighing log types what it records, with the weighing's pause.
TEST_F(TypeWeighingTest, WeighingLogTypesWithTheKeyPauseOfTheWeighing) {
  const testing::TempDir dir;
  const std::string settings = SettingsFileName();
  const std::string preset = SettingsPresetName();
  SetSettingsFileName(dir.File("scale-display.ini"));
  WeighingLog log;
  log.SetLogFileName(dir.File("scale-display.txt"));
  SetWeighingOutput(&log);
  Engine().OutputArmed = true;  // past the weighing that only arms the output
  SlaceDlg().KeyPause = 40;
  Type(2, "1,5");
  SetWeighingOutput(&output);
  SetSettingsFileName(settings, preset);

  ASSERT_EQ(keyboard.calls, Typed({97, 110, 101}));
  for (size_t i = 1; i + 1 < keyboard.times.size(); ++i) {
    SCOPED_TRACE(keyboard.calls[i]);
    EXPECT_GE(keyboard.times[i + 1] - keyboard.times[i], std::chrono::milliseconds(40));
  }
}

TEST_F(TypeWeighingTest, ModeChangedDuringTypingAppliesFromTheNextWeighing) {
  keyboard.onPress = [] { SlaceDlg().EmulKey = 3; };
  Type(4, "1,5");
  EXPECT_EQ(keyboard.calls, Typed({97, 110, 101, 9, 13}));

  keyboard.onPress = nullptr;
  keyboard.calls.clear();
  RecordWeighing(shown);
  EXPECT_EQ(keyboard.calls, Typed({97, 110, 101, 13}));
}

TEST_F(TypeWeighingTest, SendKeyIsOnePressAndReleaseWithoutTypingState) {
  SendKey(VkF12);
  EXPECT_EQ(keyboard.calls, (std::vector<std::string>{"press 123", "release 123"}));
}

TEST_F(TypeWeighingTest, WithoutBackEndTypingIsSkippedWithoutWaiting) {
  SetKeyboardBackEnd(nullptr);
  const auto start = RecordingKeyboard::Clock::now();
  Type(4, "-1,234");
  SendKey(VkF12);
  // Typing them would take at least 9 keys × 20 ms.
  EXPECT_LT(RecordingKeyboard::Clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_TRUE(keyboard.calls.empty());
}

}  // namespace
}  // namespace scale
