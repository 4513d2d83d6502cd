#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "base/Format.h"
#include "engine/CurrentReading.h"
#include "engine/MainWindowFields.h"
#include "output/KeyboardEmulation.h"
#include "output/keyboard/UinputKeyboard.h"
#include "support/EngineState.h"

namespace scale {
namespace {

// A pipe whose write end a UinputKeyboard takes over.
struct EventPipe {
  EventPipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    readEnd = fds[0];
    writeEnd = fds[1];
    fcntl(readEnd, F_SETFL, O_NONBLOCK);
  }
  ~EventPipe() { close(readEnd); }

  // Every whole record written so far.
  std::vector<input_event> Events() const {
    std::vector<input_event> events;
    input_event event;
    while (read(readEnd, &event, sizeof event) == static_cast<ssize_t>(sizeof event))
      events.push_back(event);
    return events;
  }

  int readEnd;
  int writeEnd;
};

// The key events among the records, as (code, value), after checking that
// each one is followed by its report.
std::vector<std::pair<int, int>> KeysReported(const std::vector<input_event>& events) {
  std::vector<std::pair<int, int>> keys;
  for (size_t i = 0; i < events.size(); i += 2) {
    EXPECT_EQ(events[i].type, EV_KEY) << "record " << i;
    if (i + 1 >= events.size()) {
      ADD_FAILURE() << "key record " << i << " has no report after it";
      break;
    }
    EXPECT_EQ(events[i + 1].type, EV_SYN) << "record " << i + 1;
    EXPECT_EQ(events[i + 1].code, SYN_REPORT) << "record " << i + 1;
    EXPECT_EQ(events[i + 1].value, 0) << "record " << i + 1;
    keys.emplace_back(events[i].code, events[i].value);
  }
  return keys;
}

TEST(UinputKeyboardTest, EachVirtualKeyBecomesItsKernelKeyPressedAndReleasedWithAReport) {
  const std::pair<uint8_t, int> table[] = {
      {96, KEY_KP0},  {97, KEY_KP1},  {98, KEY_KP2},        {99, KEY_KP3},
      {100, KEY_KP4}, {101, KEY_KP5}, {102, KEY_KP6},       {103, KEY_KP7},
      {104, KEY_KP8}, {105, KEY_KP9}, {109, KEY_KPMINUS},   {110, KEY_KPDOT},
      {123, KEY_F12}, {9, KEY_TAB},   {13, KEY_ENTER},      {32, KEY_SPACE},
  };
  EventPipe pipe;
  std::vector<std::pair<int, int>> expected;
  {
    UinputKeyboard keyboard(pipe.writeEnd);
    keyboard.SendKeyEvent('A', true);  // no keypad key: nothing is written
    for (const auto& [virtualKey, kernelKey] : table) {
      keyboard.SendKeyEvent(virtualKey, true);
      keyboard.SendKeyEvent(virtualKey, false);
      expected.emplace_back(kernelKey, 1);
      expected.emplace_back(kernelKey, 0);
    }
  }
  EXPECT_EQ(KeysReported(pipe.Events()), expected);
  char byte;
  EXPECT_EQ(read(pipe.readEnd, &byte, 1), 0)
      << "the keyboard closes its descriptor and adds nothing";
}

TEST(UinputKeyboardTest, WeighingTypedThroughUinputArrivesAsKeypadKeys) {
  UseDisplayLocale("ru_RU.UTF-8");
  EventPipe pipe;
  UinputKeyboard keyboard(pipe.writeEnd);
  SetKeyboardBackEnd(&keyboard);
  TypeWeighing("-1,234", 4);
  SetKeyboardBackEnd(nullptr);
  UseDisplayLocale();

  std::vector<std::pair<int, int>> expected;
  for (int key : {KEY_KPMINUS, KEY_KP1, KEY_KPDOT, KEY_KP2, KEY_KP3, KEY_KP4, KEY_TAB, KEY_ENTER}) {
    expected.emplace_back(key, 1);
    expected.emplace_back(key, 0);
  }
  EXPECT_EQ(KeysReported(pipe.Events()), expected);
}

TEST(UinputKeyboardTest, NoKeyboardWhereTheNodeIsMissingOrNotAUinputDevice) {
  const testing::TempDir dir;
  const std::string plainFile = dir.File("plain-file");
  std::fclose(std::fopen(plainFile.c_str(), "wb"));
  const std::string missing = dir.File("missing");

  std::string whyNot;
  EXPECT_EQ(OpenUinputKeyboard(plainFile, whyNot), nullptr);
  EXPECT_EQ(whyNot, "cannot create a keyboard on " + plainFile +
                        ": Inappropriate ioctl for device");
  EXPECT_EQ(OpenUinputKeyboard(missing, whyNot), nullptr);
  EXPECT_EQ(whyNot, "cannot open " + missing + ": No such file or directory");

  EXPECT_EQ(std::filesystem::file_size(plainFile), 0u) << "nothing is written where no device was made";
}

}  // namespace
}  // namespace scale
