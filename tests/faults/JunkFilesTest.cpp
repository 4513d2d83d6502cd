#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>

#include "base/Cp1251.h"
#include "base/IniFile.h"
#include "base/Settings.h"
#include "base/Format.h"
#include "engine/EngineState.h"
#include "engine/WeighingOutput.h"
#include "faults/JunkFiles.h"
#include "output/WeighingLog.h"
#include "settings/FileBytes.h"
#include "support/EngineState.h"

namespace scale::testing {
namespace {

const std::string Base = "[Base]\r\n";

// A settings or log file as a crash, a disk fault or a careless hand leaves it.
struct JunkCase {
  const char* name;
  std::string bytes;
};

std::vector<JunkCase> JunkCases() {
  return {
      {"random bytes", RandomBytes(64 * 1024, 1)},
      {"NUL bytes only", std::string(4096, '\0')},
      {"10 MB of random bytes", RandomBytes(10 * 1024 * 1024, 2)},
      {"10 MB without a line end", RandomLine(10 * 1024 * 1024, 3)},
      {"no line end after the last key", Base + "Emul_Key=2"},
      {"a section without keys", Base + "[Other]\r\nx=1\r\n"},
      {"keys without =", Base + "COM_Port\r\nCOM_Protocol 2\r\nIP_Port\r\n"},
      {"NUL inside a key", Base + std::string("COM_\0Port=3\r\n", 13)},
      {"a bracket never closed", "[Base\r\nCOM_Port\r\n[\r\n]\r\n="},
  };
}

class JunkSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RemakeEngine();
  }
  // A file of its own for each case: a file rewritten in place within the
  // same clock tick at the same size would pass for the one read before.
  void UseFile(const std::string& name) {
    path = dir.File(std::to_string(std::hash<std::string>()(name)) + ".ini");
    SetSettingsFileName(path);
  }
  TempDir dir;
  std::string path;
};

// Keys the junk does not hold read as their defaults; a setting written
// into it is there afterwards, and every line of the junk stays as it was.
TEST_F(JunkSettingsTest, JunkGivesTheDefaultsAndSurvivesAWrite) {
  for (const JunkCase& c : JunkCases()) {
    UseFile(c.name);
    WriteBytes(path, c.bytes);
    EXPECT_EQ(ReadSetting("Base", "COM_Port", 1), 1) << c.name;
    EXPECT_EQ(ReadSetting("Base", "COM_Protocol", 1), 1) << c.name;
    EXPECT_EQ(ReadSetting("Base", "IP_Port", 5001), 5001) << c.name;

    ASSERT_TRUE(WriteSetting("Base", "COM_Protocol", 3)) << c.name;
    EXPECT_EQ(ReadSetting("Base", "COM_Protocol", 1), 3) << c.name;
    const std::string written = ReadBytes(path);
    EXPECT_EQ(IniFile(path).Read("base", "com_protocol"), "3") << c.name << ": read afresh";
    std::string lost;
    const std::vector<std::string> added = AddedLines(LinesOf(c.bytes), LinesOf(written), &lost);
    EXPECT_TRUE(lost.empty()) << c.name << ": lost a line of " << lost.size() << " bytes";
    // The key, and at most a blank line and the section before it.
    ASSERT_FALSE(added.empty()) << c.name;
    EXPECT_EQ(added.back(), "COM_Protocol=3") << c.name;
    EXPECT_LE(added.size(), 3u) << c.name;
    // The junk is written back as it came, with CR LF after each line.
    EXPECT_GE(written.size(), c.bytes.size()) << c.name;
  }
}

// The small cases, byte for byte.
TEST_F(JunkSettingsTest, WrittenKeyGoesWhereTheSectionEndsWithTheJunkAroundItKept) {
  const struct {
    std::string before;
    std::string after;
  } cases[] = {
      {Base + "Emul_Key=2", Base + "Emul_Key=2\r\nCOM_Protocol=3\r\n"},
      {Base + "[Other]\r\nx=1\r\n", Base + "COM_Protocol=3\r\n[Other]\r\nx=1\r\n"},
      {Base + "COM_Port\r\nCOM_Protocol 2\r\n", Base + "COM_Protocol=3\r\nCOM_Port\r\nCOM_Protocol 2\r\n"},
      {std::string("\0\0\0", 3), std::string("\0\0\0\r\n", 5) + "\r\n" + Base + "COM_Protocol=3\r\n"},
  };
  for (const auto& c : cases) {
    UseFile(c.before);
    WriteBytes(path, c.before);
    ASSERT_TRUE(WriteSetting("Base", "COM_Protocol", 3));
    EXPECT_EQ(ReadBytes(path), c.after);
  }
}

const std::string Section = "Настольные весы серии DQ-E (протокол N2)";

// 15.12.2026 14:03:05 local time.
std::time_t WeighingTime() {
  std::tm when{};
  when.tm_year = 2026 - 1900;
  when.tm_mon = 11;
  when.tm_mday = 15;
  when.tm_hour = 14;
  when.tm_min = 3;
  when.tm_sec = 5;
  when.tm_isdst = -1;
  return std::mktime(&when);
}

class JunkLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RemakeEngine();
    UseDisplayLocale("ru_RU.UTF-8");
    SetSettingsFileName(dir.File("scale-display.ini"));
    log.SetTimeLocale("C");
    log.SetClock(WeighingTime);
  }
  void TearDown() override {
    Engine().OutputArmed = false;
    UseDisplayLocale();
  }

  // A weighing of a new load, past the arming one.
  void Weigh(double kilograms) {
    Engine().OutputArmed = true;
    Weighing weighing;
    weighing.Section = Section;
    weighing.Shown = WeightReading(ThousandthsOfKilogram, kilograms);
    log.RecordWeighing(weighing);
  }
  std::string Line(const std::string& panel) { return ">  12/15/26 14:03:05   Vezom   " + panel; }

  // A file of its own for each case, as above.
  void UseFile(const std::string& name) {
    path = dir.File(std::to_string(std::hash<std::string>()(name)) + ".txt");
    log.SetLogFileName(path);
  }

  TempDir dir;
  std::string path;
  WeighingLog log;
};

// Records go into a junk log under the numbers after its own, and the junk
// stays.
TEST_F(JunkLogTest, RecordsAreAddedToJunkWithNothingElseLost) {
  for (const JunkCase& c : JunkCases()) {
    UseFile(c.name);
    WriteBytes(path, c.bytes);
    Weigh(1.234);
    Weigh(2.5);
    EXPECT_EQ(log.PendingRecords(), 0u) << c.name;
    IniFile file(path);
    EXPECT_EQ(file.Read(Section, "000001"), Line("1,234 kg")) << c.name;
    EXPECT_EQ(file.Read(Section, "000002"), Line("2,500 kg")) << c.name;
    EXPECT_EQ(file.Read(Section, "Count"), "2") << c.name;
    std::string lost;
    const std::vector<std::string> added =
        AddedLines(LinesOf(c.bytes), LinesOf(ReadBytes(path)), &lost);
    EXPECT_TRUE(lost.empty()) << c.name << ": lost a line of " << lost.size() << " bytes";
    // The log's identity (a blank line, [Log], Id), its source and the two
    // records' stamps, the section (a blank line, its name), Count and the
    // two records.
    EXPECT_LE(added.size(), 11u) << c.name;
  }
}

// A counter line damaged or missing must not number a new record over one
// the log already holds: that would lose an earlier weighing.
TEST_F(JunkLogTest, DamagedCounterNeverNumbersARecordOverAnEarlierOne) {
  const std::string header = "[" + Utf8ToCp1251(Section) + "]\r\n";
  const std::string records = "000001=first\r\n000002=second\r\n000003=third\r\n";
  const struct {
    const char* name;
    std::string countLine;
  } cases[] = {
      {"no counter", ""},
      {"a counter without =", "Count\r\n"},
      {"a counter of NUL bytes", std::string("Count=\0\0\r\n", 10)},
      {"a counter of junk", "Count=\xFF\xFE\r\n"},
      {"a counter behind the records", "Count=1\r\n"},
  };
  for (const auto& c : cases) {
    UseFile(c.name);
    WriteBytes(path, header + c.countLine + records);
    Weigh(1.234);
    IniFile file(path);
    EXPECT_EQ(file.Read(Section, "000001"), "first") << c.name;
    EXPECT_EQ(file.Read(Section, "000002"), "second") << c.name;
    EXPECT_EQ(file.Read(Section, "000003"), "third") << c.name;
    EXPECT_EQ(file.Read(Section, "000004"), Line("1,234 kg")) << c.name;
    EXPECT_EQ(file.Read(Section, "Count"), "4") << c.name;
  }
}

}  // namespace
}  // namespace scale::testing
