/*
 * Checks one weighing from both ends, the key events an X client received and the weights the log
 * holds. The final check builds the expected events, waits for them, stops the display and only
 * then reads the log.
 */
#include "support/Weighings.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <thread>

#include "base/IniFile.h"
#include "support/ChildProcess.h"
#include "support/XvfbServer.h"

namespace scale::testing {

std::vector<std::string> RecordedWeights(const std::string& logFile, const std::string& section) {
  // ">  15.12.2026 14:03:05   Vezom   1,234 kg" and "... PLU=00000045  RUB=1.23  Vezom=1,234 kg".
  const std::regex weight(R"(^>.*   Vezom   (.*)$|^> .*  Vezom=(.*)$)");
  std::vector<std::string> weights;
  for (const auto& [key, line] : IniFile(logFile).Entries(section)) {
    std::smatch match;
    // The Count entry is no record, and a line in neither form is passed over without failing.
    if (key == "Count" || !std::regex_match(line, match, weight)) continue;
    weights.push_back(match[1].matched ? match[1].str() : match[2].str());
  }
  return weights;
}

std::vector<std::string> KeypadEvents(const std::string& kilograms,
                                      const std::vector<std::string>& after) {
  std::vector<std::string> keys;
  // "1,234" followed by Return is six keys, so twelve events, each press directly before its
  // release.
  for (const char c : kilograms)
    keys.push_back(c == ',' || c == '.' ? "KP_Decimal"
                   : c == '-'           ? "KP_Subtract"
                                        : std::string("KP_") + c);
  keys.insert(keys.end(), after.begin(), after.end());
  std::vector<std::string> events;
  for (const std::string& key : keys) {
    events.push_back("press " + key);
    events.push_back("release " + key);
  }
  return events;
}

void ExpectOneWeighingOf1234(ChildProcess& display, KeyRecorderClient& keyboard,
                             const std::string& logFile, const std::string& section) {
  using namespace std::chrono_literals;
  const std::vector<std::string> typed = KeypadEvents("1,234", {"Return"});
  EXPECT_TRUE(keyboard.WaitForEvents(typed.size(), 5s)) << display.Stderr();
  // Leaves time for a second typing of the same load, which Finish would then return as surplus
  // events.
  std::this_thread::sleep_for(500ms);
  // Stopped before the log is read, so the display adds no record meanwhile.
  EXPECT_EQ(display.Stop(SIGTERM, 5s), 0);
  std::string error;
  EXPECT_EQ(keyboard.Finish(error), typed) << error;
  EXPECT_EQ(RecordedWeights(logFile, section), std::vector<std::string>{"1,234 kg"});
}

}  // namespace scale::testing
