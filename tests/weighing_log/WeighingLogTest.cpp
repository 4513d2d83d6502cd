/*
 * Feeds weighings through the engine into a log file in a temporary folder, then compares the
 * file's bytes, the values read back and the records told to a listener with what is expected.
 * Most tests settle loads through the stability rules. Others call RecordWeighing directly, after
 * setting by hand the armed and recorded flags that a settled load would have changed. Engine,
 * output, keyboard and time zone are process-wide, so the fixture sets them up before each test or
 * suite and detaches its own objects afterwards. The clock is fixed, which makes whole lines
 * comparable.
 */
#include "engine/EngineState.h"
#include "output/WeighingLog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <regex>

#include "base/Cp1251.h"
#include "base/Format.h"
#include "base/IniFile.h"
#include "base/Settings.h"
#include "engine/WeighingRules.h"
#include "engine/EngineState.h"
#include "engine/MainWindowFields.h"
#include "engine/Publication.h"
#include "engine/network/NetReading.h"
#include "output/KeyboardEmulation.h"
#include "settings/FileBytes.h"
#include "support/EngineState.h"

namespace scale {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

const std::string Protocol1 = "Настольные весы серии DQ-E (протокол N2)";
const std::string Protocol3 = "Весовая платформа P7";
// WeighingTime as the ru_RU locale writes it. The two must change together, because the expected
// lines are built from this text and the log is given that clock.
const std::string At1403 = "15.12.2026 14:03:05";

// 15.12.2026 14:03:05 in UTC, the time zone of these tests.
std::time_t WeighingTime() {
  // Zeroed first, so the fields not set below hold no garbage. tm_year counts from 1900 and tm_mon
  // from 0, so 11 is December. timegm reads the fields as UTC whatever TZ says, which keeps the
  // moment the same when a test switches zones.
  std::tm when{};
  when.tm_year = 2026 - 1900;
  when.tm_mon = 11;
  when.tm_mday = 15;
  when.tm_hour = 14;
  when.tm_min = 3;
  when.tm_sec = 5;
  return timegm(&when);
}

// The whole line expected for a plain weight without tare. The weight is passed as already
// formatted text, with the decimal comma of the display locale.
std::string SerialLine(const std::string& weight) { return ">  " + At1403 + "   Vezom   " + weight; }

class KeyCounter : public KeyboardBackEnd {
 public:
  // Counts presses and not releases, so a key that goes down and up again adds one.
  void SendKeyEvent(uint8_t, bool press) override { presses += press ? 1 : 0; }
  int presses = 0;
};

class WeighingLogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The log writes local time, so the zone must be fixed for the expected texts to hold on every
    // machine. tzset makes the C library take up the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void SetUp() override {
    // Comes first, so that the rules, caption and output set below belong to the engine the test
    // will use.
    RemakeEngine();
    UseDisplayLocale("ru_RU.UTF-8");
    Engine().Rules.MinWeight = 0.005f;
    SetSettingsFileName(settingsPath);
    log.SetLogFileName(logPath);
    log.SetTimeLocale("ru_RU.UTF-8");
    log.SetClock(WeighingTime);
    // The engine is handed a plain pointer to a member of this fixture, so TearDown has to take it
    // back before the fixture is destroyed.
    SetWeighingOutput(&log);
    SetCaption(Control::SpeedButton_PRT, Protocol1);
  }
  void TearDown() override {
    SetWeighingOutput(nullptr);
    SetKeyboardBackEnd(nullptr);
  }

  // A serial reading of a scale with a stability flag, as its decoder
  // publishes it.
  void Settle(float kilograms) {
    const Reading reading = WeightReading(ThousandthsOfKilogram, kilograms);
    // Published before the check, in the order a decoder uses, so that what is shown and what is
    // recorded come from the same reading. An empty scale carries the zero flag besides the stable
    // one. That return to zero is what lets the next load count as a new one.
    PublishReading(reading);
    CheckStableWeighing(kilograms, kilograms == 0 ? StatusStable | StatusZero : StatusStable, reading);
  }
  // The weighing that only arms the output, then an empty scale.
  void ArmWithFirstLoad() {
    Settle(0.5f);
    Settle(0);
  }
  // Opens the file anew on each call, so it sees what is on disk at that moment. Section names and
  // values are UTF-8 here although the file holds code page 1251. A missing key reads as an empty
  // string, which several tests use to show that a record or counter is absent.
  std::string Logged(const std::string& section, const std::string& key) {
    return IniFile(logPath).Read(section, key);
  }

  // Must stay the first member: both paths below are built from it, and members are destroyed in
  // reverse order, so the folder outlives the log that writes into it.
  TempDir dir;
  std::string settingsPath = dir.File("scale-display.ini");
  std::string logPath = dir.File("scale-display.txt");
  WeighingLog log;
};

TEST_F(WeighingLogTest, FirstWeighingOnlyArmsTheOutput) {
  KeyCounter keyboard;
  SetKeyboardBackEnd(&keyboard);
  SlaceDlg().EmulKey = 2;
  Settle(1.0f);
  EXPECT_TRUE(Engine().OutputArmed);
  // Arming leaves no trace on disk: not even an empty log with its identity is created.
  EXPECT_FALSE(std::filesystem::exists(logPath));
  EXPECT_EQ(keyboard.presses, 0);

  // Without this return to zero the next weight would belong to the load that armed the output.
  Settle(0);
  Settle(1.234f);
  EXPECT_EQ(Logged(Protocol1, "000001"), SerialLine("1,234 kg"));
  EXPECT_GT(keyboard.presses, 0);
}

TEST_F(WeighingLogTest, FirstRecordIsWrittenInCodePage1251WithItsCounterAndTheLogsIdentity) {
  ArmWithFirstLoad();
  Settle(1.234f);
  const std::string text = ReadBytes(logPath);
  // An empty section and a limit of 0 ask for no records, just the identity of the log.
  const std::string identity = log.Snapshot("", 0, 0).Log;
  // The form of a random UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(identity, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << identity;
  // Compared byte by byte, line ends included. Source1 gives the section a number, and the key 1.1
  // holds the moment and the revision of record 1 of that source, so the record line itself keeps
  // its old form.
  EXPECT_EQ(text, "[Log]\r\n"
                  "Id=" + identity + "\r\n"
                  "Source1=" + Utf8ToCp1251(Protocol1) + "\r\n"
                  "1.1=2026-12-15T14:03:05+00:00 1\r\n"
                  "\r\n"
                  "[" + Utf8ToCp1251(Protocol1) + "]\r\n"
                  "Count=1\r\n"
                  "000001=>  15.12.2026 14:03:05   Vezom   1,234 kg\r\n");
}

// A log from before logs had an identity keeps every byte and gets one at
// the end; a log started again (the old one moved away) is another log.
TEST_F(WeighingLogTest, OlderLogGetsAnIdentityAndANewLogItsOwn) {
  const std::string older = "[" + Utf8ToCp1251(Protocol1) + "]\r\nCount=2\r\n"
                            "000001=>  14.12.2026 10:00:00   Vezom   1,000 kg\r\n"
                            "000002=>  14.12.2026 10:01:00   Vezom   2,000 kg\r\n";
  WriteBytes(logPath, older);
  log.Prepare();
  const std::string identity = log.Snapshot("", 0, 0).Log;
  EXPECT_EQ(identity.size(), 36u);
  // The new section is appended after an empty line, so the older text remains an exact prefix of
  // the file. The old records get no moment or revision entries.
  EXPECT_EQ(ReadBytes(logPath), older + "\r\n[Log]\r\nId=" + identity + "\r\n");
  log.Prepare();
  EXPECT_EQ(log.Snapshot("", 0, 0).Log, identity) << "kept";

  // The same WeighingLog object goes on, so this also shows that the identity follows the file and
  // is not held over from the one moved away.
  std::filesystem::rename(logPath, dir.File("moved-away.txt"));
  ArmWithFirstLoad();
  Settle(1.5f);
  const LogSnapshot fresh = log.Snapshot(Protocol1, 0, 10);
  ASSERT_EQ(fresh.Records.size(), 1u);
  EXPECT_EQ(fresh.Records[0].Number, 1);
  // Each record names the log it came from, which lets a reader tell record 1 of this log from
  // record 1 of the old one.
  EXPECT_EQ(fresh.Records[0].Log, fresh.Log);
  EXPECT_NE(fresh.Log, identity);
}

// A reader takes the lowest numbers after the one asked, as many as asked,
// from the file as it stands, in whatever order the file holds them.
TEST_F(WeighingLogTest, SnapshotGivesAPageOfASectionInRisingNumbers) {
  // Mixes all three line ends (LF, CR and CR LF), puts the records out of order, adds a line
  // without a key and repeats the section name at the end.
  WriteBytes(logPath, "[Other]\nCount=1\n000001=other\n[" + Utf8ToCp1251(Protocol1) +
                          "]\rCount=5\r000005=five\r\n000002=two\r\n000004=four\n"
                          "000003=three\nnot a record\n[Log]\r\nId=the-log\r\n[" +
                          Utf8ToCp1251(Protocol1) + "]\r\n000006=second section of that name\r\n");
  // After number 1 and at most two: the page holds 2 and 3, while 4 and 5 are left over, so More
  // is set.
  LogSnapshot page = log.Snapshot(Protocol1, 1, 2);
  EXPECT_TRUE(page.Readable);
  EXPECT_EQ(page.Log, "the-log");
  // The repeated name is listed once, and the log's own section is not listed as a source.
  EXPECT_EQ(page.Sections, (std::vector<std::string>{"Other", Protocol1}));
  ASSERT_EQ(page.Records.size(), 2u);
  EXPECT_EQ(page.Records[0].Number, 2);
  EXPECT_EQ(page.Records[0].Line, "two");
  EXPECT_EQ(page.Records[1].Number, 3);
  EXPECT_EQ(page.Records[1].Log, "the-log");
  EXPECT_TRUE(page.More);
  // After number 3 come 4 and 5. Record 6 stands in the second section of the same name, which is
  // not read, so the page ends at 5 with nothing more to fetch.
  page = log.Snapshot(Protocol1, 3, 1000);
  ASSERT_EQ(page.Records.size(), 2u);
  EXPECT_EQ(page.Records[1].Line, "five");
  EXPECT_FALSE(page.More);
  EXPECT_FALSE(log.Snapshot("Nowhere", 0, 10).More);
  std::filesystem::remove(logPath);
  // A missing file is reported as not readable, which differs from a readable log that has no
  // records in the section.
  EXPECT_FALSE(log.Snapshot(Protocol1, 0, 10).Readable);
}

TEST_F(WeighingLogTest, SameLoadRewritesItsRecordAndTheNextLoadGetsANewOne) {
  ArmWithFirstLoad();
  // The steps build on each other in one log. 1,234 opens record 1, and 1,300 replaces it because
  // the scale was not empty in between. Zero changes nothing on disk but ends the load, so 2,000
  // opens record 2.
  const struct {
    float kilograms;
    const char* count;
    const char* record1;
    const char* record2;
  } steps[] = {
      {1.234f, "1", "1,234 kg", ""},
      {1.300f, "1", "1,300 kg", ""},  // settled elsewhere: the same record
      {0.000f, "1", "1,300 kg", ""},
      {2.000f, "2", "1,300 kg", "2,000 kg"},
  };
  for (const auto& step : steps) {
    Settle(step.kilograms);
    EXPECT_EQ(Logged(Protocol1, "Count"), step.count) << step.kilograms;
    EXPECT_EQ(Logged(Protocol1, "000001"), SerialLine(step.record1)) << step.kilograms;
    // An empty record2 means that the key must not exist yet. It is compared with an empty string
    // and not with SerialLine, which would add the time and the fixed words.
    EXPECT_EQ(Logged(Protocol1, "000002"), *step.record2 ? SerialLine(step.record2) : "")
        << step.kilograms;
  }
}

// Beside each record line, which says neither, the log keeps the moment
// with its zone and the record's revision: a reader in another locale and
// zone gets both as written.
TEST_F(WeighingLogTest, EachRecordKeepsItsMomentAndRevisionForAReaderInAnotherLocaleAndZone) {
  std::vector<LogRecord> told;
  log.SetRecordListener([&](const LogRecord& record) { told.push_back(record); });
  ArmWithFirstLoad();
  Settle(1.234f);
  Settle(1.300f);  // the same load: its record again, as revision 2
  Settle(0);
  SetCaption(Control::SpeedButton_PRT, Protocol3);
  Settle(2.000f);
  // The listener hears every write, rewrites included: record 1, record 1 again as revision 2, and
  // the first record of the second source.
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told[1].Revision, 2);
  EXPECT_EQ(told[1].Instant, "2026-12-15T14:03:05+00:00");

  // In this zone the same moment would read 17:03:05+03:00. Getting 14:03:05+00:00 back shows that
  // the text comes from the file and is not worked out again by the reader.
  setenv("TZ", "Europe/Moscow", 1);
  tzset();
  log.SetTimeLocale("en_US.UTF-8");
  const LogSnapshot first = log.Snapshot(Protocol1, 0, 10);
  const LogSnapshot second = log.Snapshot(Protocol3, 0, 10);
  // Restored before the assertions, because a failing ASSERT leaves the test at once and the
  // changed zone would then reach the tests that follow.
  setenv("TZ", "UTC", 1);
  tzset();
  ASSERT_EQ(first.Records.size(), 1u);
  EXPECT_EQ(first.Records[0].Line, SerialLine("1,300 kg"));
  EXPECT_EQ(first.Records[0].Instant, "2026-12-15T14:03:05+00:00");
  EXPECT_EQ(first.Records[0].Revision, 2);
  EXPECT_EQ(first.Highest, 1);
  ASSERT_EQ(second.Records.size(), 1u);
  EXPECT_EQ(second.Records[0].Instant, "2026-12-15T14:03:05+00:00");
  EXPECT_EQ(second.Records[0].Revision, 1);
  // The second caption gets the next source number, under which its moments and revisions are
  // kept.
  EXPECT_EQ(Logged("Log", "Source2"), Protocol3);
  EXPECT_EQ(first.Sections, (std::vector<std::string>{Protocol1, Protocol3}));
}

// A record's listener hears the weight of the reading shown, not one parsed
// back out of the line; a reader of the file gets the same weight from the
// line, whatever its kind.
TEST_F(WeighingLogTest, RecordCarriesTheWeightShownAndItsLineGivesTheSameBack) {
  // A reading that carries the scale's own text and no number, so its weight has to be taken from
  // that text.
  const auto line = [](const char* text) {
    Reading reading = StateReading(ReadingState::ScaleText);
    reading.Text = text;
    reading.StateField = "ST,GS";
    return reading;
  };
  // The reading holds the magnitude and the sign apart: 0.25 with Negative set must come back as
  // -0.25.
  Reading negative = WeightReading(ThousandthsOfKilogram, 0.25);
  negative.Negative = true;
  Reading registration = WeightReading(ThousandthsOfKilogram, 1.5);
  registration.Registration = true;
  const struct {
    Reading shown;
    bool registration;
    double value;
    const char* unit;
  } cases[] = {
      {WeightReading(ThousandthsOfKilogram, 1.2345), false, 1.234, "kg"},  // as the panel rounds
      {negative, false, -0.25, "kg"},
      {WeightReading(TenthsOfGram, 123.4), false, 123.4, "g"},
      {line("  12.3456g"), false, 12.3456, "g"},
      {registration, true, 1.5, "kg"},
  };
  std::vector<LogRecord> told;
  log.SetRecordListener([&](const LogRecord& record) { told.push_back(record); });
  // Set by hand because RecordWeighing is called directly here, without a first load to arm the
  // output.
  Engine().OutputArmed = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(PanelText(c.shown));
    SetCaption(Control::SpeedButton_PRT, c.registration ? "192.168.1.10" : Protocol1);
    Engine().Net.Record = c.registration ? RegistrationLine({}, PanelText(c.shown)) : "";
    Engine().Net.Tare = 0;
    // Makes each case a new record. Left set, the flag would mark the load as already recorded.
    Engine().Rules.Recorded = false;
    // A serial scale's records are plain weights: only the network's are
    // registrations.
    SlaceDlg().PortNo = c.registration ? EthernetPortNo : 2;
    told.clear();
    RecordWeighing(c.shown);
    ASSERT_EQ(told.size(), 1u);
    ASSERT_TRUE(told[0].Weight.has_value()) << told[0].Line;
    EXPECT_DOUBLE_EQ(told[0].Weight->value, c.value);
    EXPECT_EQ(told[0].Weight->unit, c.unit);
    // Snapshot starts after the number it is given, so asking from one below with a limit of 1
    // fetches exactly this record.
    const LogSnapshot read = log.Snapshot(told[0].Section, told[0].Number - 1, 1);
    ASSERT_EQ(read.Records.size(), 1u);
    EXPECT_EQ(read.Records[0].Line, told[0].Line);
    ASSERT_TRUE(read.Records[0].Weight.has_value());
    EXPECT_DOUBLE_EQ(read.Records[0].Weight->value, c.value);
    EXPECT_EQ(read.Records[0].Weight->unit, c.unit);
  }
  Engine().Net.Record.clear();
}

TEST_F(WeighingLogTest, WeighingRightAfterArmingNeverOverwritesTheNewestRecord) {
  // The log of an earlier run; this run's first load settles twice.
  WriteBytes(logPath, "[" + Utf8ToCp1251(Protocol1) + "]\r\nCount=3\r\n000003=earlier run\r\n");
  Settle(1.000f);  // arms only
  Settle(1.200f);  // same load, Recorded set, yet it has no record of its own
  // The rewrite rule must not fall back on the highest number in the file: that would put 1,200
  // over record 3. The weighing takes Count plus one, here 4.
  EXPECT_EQ(Logged(Protocol1, "000003"), "earlier run");
  EXPECT_EQ(Logged(Protocol1, "000004"), SerialLine("1,200 kg"));
  EXPECT_EQ(Logged(Protocol1, "Count"), "4");
  Settle(1.400f);  // from now on the load has its record, which is rewritten
  EXPECT_EQ(Logged(Protocol1, "000004"), SerialLine("1,400 kg"));
  EXPECT_EQ(Logged(Protocol1, "Count"), "4");
}

TEST_F(WeighingLogTest, CounterInTheLogGivesTheNextNumber) {
  // The next number is Count plus one. The key is matched without regard to case, and spaces
  // around the name and the value are ignored. Zero, text or no counter at all lead to 1.
  const struct {
    const char* countLine;
    const char* number;
  } cases[] = {
      {"Count=41\r\n", "000042"},
      {"count = 41 \r\n", "000042"},
      {"Count=abc\r\n", "000001"},  // not a number: numbering starts again
      {"Count=0\r\n", "000001"},
      {"", "000001"},
  };
  const Reading halfKilogram = WeightReading(ThousandthsOfKilogram, 0.5);
  for (const auto& c : cases) {
    WriteBytes(logPath, "[" + Utf8ToCp1251(Protocol1) + "]\r\n" + c.countLine);
    Engine().OutputArmed = true;
    Engine().Rules.Recorded = false;
    RecordWeighing(halfKilogram);
    EXPECT_EQ(Logged(Protocol1, c.number), SerialLine("0,500 kg")) << c.countLine;
    // The key is padded to six digits but Count is not: "000042" becomes 42 and is compared as
    // "42".
    EXPECT_EQ(Logged(Protocol1, "Count"), std::to_string(std::stoi(c.number))) << c.countLine;
  }
}

TEST_F(WeighingLogTest, CounterInTheSettingsRunsAcrossSections) {
  // A Count_Log entry in the settings replaces the counters of the sections. With 7, the first
  // source gets 8 and the second 9, and the setting ends at 9. With 0 or a text that is no number,
  // they get 1 and 2.
  const struct {
    const char* countLog;
    int32_t first;
  } cases[] = {{"7", 8}, {"0", 1}, {"x", 1}};
  const Reading halfKilogram = WeightReading(ThousandthsOfKilogram, 0.5);
  for (const auto& c : cases) {
    // Numbering here must depend on the settings alone, so no log is left over from the case
    // before.
    std::filesystem::remove(logPath);
    WriteBytes(settingsPath, std::string("[Base]\r\nCount_Log=") + c.countLog + "\r\n");
    Engine().OutputArmed = true;
    SetCaption(Control::SpeedButton_PRT, Protocol1);
    Engine().Rules.Recorded = false;
    RecordWeighing(halfKilogram);
    SetCaption(Control::SpeedButton_PRT, Protocol3);
    RecordWeighing(halfKilogram);
    EXPECT_EQ(Logged(Protocol1, RecordKey(c.first)), SerialLine("0,500 kg")) << c.countLog;
    EXPECT_EQ(Logged(Protocol3, RecordKey(c.first + 1)), SerialLine("0,500 kg")) << c.countLog;
    // The default of -1 can't be mistaken for a counter, so a lost setting shows up as a failure.
    EXPECT_EQ(ReadSetting("Base", "Count_Log", -1), c.first + 1) << c.countLog;
    EXPECT_EQ(Logged(Protocol1, "Count"), "") << c.countLog;
    EXPECT_EQ(Logged(Protocol3, "Count"), "") << c.countLog;
  }
}

TEST_F(WeighingLogTest, EachSourceHasItsOwnSectionAndCounter) {
  SlaceDlg().PortNo = 2;
  Engine().OutputArmed = true;
  // CheckChangedWeighing records each changed weight without a stable flag or a return to zero, so
  // 0,5 and 0,6 become two records. After one record for the other source, the first goes on with
  // 3 and not 2.
  const struct {
    const std::string& section;
    float kilograms;
    const char* key;
  } steps[] = {
      {Protocol1, 0.5f, "000001"},
      {Protocol1, 0.6f, "000002"},
      {Protocol3, 0.7f, "000001"},
      {Protocol1, 0.8f, "000003"},
  };
  for (const auto& step : steps) {
    SetCaption(Control::SpeedButton_PRT, step.section);
    const Reading reading = WeightReading(ThousandthsOfKilogram, step.kilograms);
    PublishReading(reading);
    CheckChangedWeighing(step.kilograms, reading);
    EXPECT_EQ(Logged(step.section, step.key), SerialLine(DisplayFormat("%.3f kg", step.kilograms)));
  }
  EXPECT_EQ(Logged(Protocol1, "Count"), "3");
  EXPECT_EQ(Logged(Protocol3, "Count"), "1");
}

TEST_F(WeighingLogTest, RecordLineTakesTheKindOfItsSource) {
  const std::string registration =
      "> 15/03/24 10:05:07   OP=002  N=000123  PLU=00000045  RUB=123.45  Vezom=1,500 kg";
  // Every case is given a time, a weight and a tare, but the kind decides what is used: a plain
  // weight drops the tare, and a registration is passed on unchanged with none of the three.
  const struct {
    RecordKind kind;
    std::string registration;
    std::string line;
  } cases[] = {
      {RecordKind::Weight, "", ">  " + At1403 + "   Vezom   1,234 kg"},
      {RecordKind::WeightAndTare, "", ">  " + At1403 + "   Vezom   1,234 kg  \t  Tare   0,500 kg"},
      {RecordKind::Registration, registration, registration},
  };
  for (const auto& c : cases) {
    const RecordSource source{c.kind, c.registration};
    EXPECT_EQ(RecordLine(source, At1403, "1,234 kg", "Tare   0,500 kg"), c.line) << c.line;
  }

  // At most 255 characters, counted as the narrow text counts them.
  const std::string longWeight(300, 'x');
  const std::string cyrillic = RecordLine({}, "Дата", longWeight, "");
  EXPECT_EQ(Utf8ToCp1251(cyrillic).size(), 255u);
  // The fixed part takes 18 characters: 3 for the mark and its spaces, 4 for the Cyrillic word and
  // 11 for the middle. That leaves 237 of the 300. In UTF-8 the line is 259 bytes long, so a limit
  // counted in bytes would cut it too early.
  EXPECT_EQ(cyrillic, ">  Дата   Vezom   " + std::string(255 - 18, 'x'));
}

TEST_F(WeighingLogTest, PrintingScaleReportsAreRecordedAsTheirLineEachUnderANewNumber) {
  SlaceDlg().PortNo = EthernetPortNo;
  const std::string section = "192.168.1.10 Весы с печатью";
  SetCaption(Control::SpeedButton_PRT, section);
  Engine().OutputArmed = true;
  const char* reports[] = {
      "> 15/03/24 10:05:07   OP=002  N=000123  PLU=00000045  RUB=123.45  Vezom=1,500 kg",
      "> 15/03/24 10:06:00   OP=002  N=000124  PLU=00000045  RUB=123.45  Vezom=1,500 kg",
  };
  for (const char* report : reports) {
    Engine().Net.Record = report;
    // Both reports show the same weight and nothing was taken off between them, so the flag is
    // cleared to have the second recorded under its own number.
    Engine().Rules.Recorded = false;
    Reading registration = WeightReading(ThousandthsOfKilogram, 1.5);
    registration.Registration = true;
    RecordWeighing(registration);
  }
  EXPECT_EQ(Logged(section, "000001"), reports[0]);
  EXPECT_EQ(Logged(section, "000002"), reports[1]);
  Engine().Net.Record.clear();
}

TEST(DateTimeTextTest, FollowsTheShortDateAndLongTimeOfTheLocale) {
  // This test stands outside the fixture, so it has to set the zone itself to be right when run
  // alone.
  setenv("TZ", "UTC", 1);
  tzset();
  const struct {
    const char* locale;
    const char* text;
  } cases[] = {
      {"ru_RU.UTF-8", "15.12.2026 14:03:05"},
      {"en_US.UTF-8", "12/15/2026 02:03:05 PM"},
      {"C", "12/15/26 14:03:05"},
  };
  for (const auto& c : cases) {
    // Takes just the time category from the named locale. The result is null if the system doesn't
    // have that locale installed, so the first two cases need it to be present.
    locale_t locale = newlocale(LC_TIME_MASK, c.locale, nullptr);
    ASSERT_NE(locale, nullptr) << c.locale;
    EXPECT_EQ(DateTimeText(WeighingTime(), locale), c.text);
    freelocale(locale);
  }
}

TEST_F(WeighingLogTest, RecordThatCannotBeWrittenIsWrittenAtALaterWeighing) {
  KeyCounter keyboard;
  SetKeyboardBackEnd(&keyboard);
  SlaceDlg().EmulKey = 2;
  // A folder can't be opened as a file for writing, whatever rights the tests run with, so each
  // attempt fails until it is removed.
  std::filesystem::create_directory(logPath);  // the log's place taken by a folder
  ArmWithFirstLoad();
  ::testing::internal::CaptureStderr();
  Settle(1.234f);
  const int typedFirst = keyboard.presses;
  Settle(0);
  Settle(2.5f);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.PendingRecords(), 2u);
  EXPECT_NE(said.find("cannot write the weighing log"), std::string::npos);
  // Searches again from one character past the first hit. Two records failed, yet the message must
  // appear a single time.
  EXPECT_EQ(said.find("cannot write", said.find("cannot write") + 1), std::string::npos)
      << "said once";
  // Typed all the same, each time.
  EXPECT_GT(typedFirst, 0);
  EXPECT_GT(keyboard.presses, typedFirst);

  // The folder is still empty, as remove requires. Nothing is written at this point: the kept
  // records wait for the next weighing.
  std::filesystem::remove(logPath);
  Settle(0);
  Settle(3.0f);
  EXPECT_EQ(log.PendingRecords(), 0u);
  // Kept records are written before the new one, in the order they were weighed, so the numbers
  // still follow time.
  EXPECT_EQ(Logged(Protocol1, "000001"), SerialLine("1,234 kg"));
  EXPECT_EQ(Logged(Protocol1, "000002"), SerialLine("2,500 kg"));
  EXPECT_EQ(Logged(Protocol1, "000003"), SerialLine("3,000 kg"));
  EXPECT_EQ(Logged(Protocol1, "Count"), "3");
}

TEST_F(WeighingLogTest, KeptRecordsTakeTheirNumbersFromTheLogOnceItCanBeReadAgain) {
  ASSERT_TRUE(IniFile(logPath).Write({{Protocol1, "Count", "3"},
                                      {Protocol1, "000001", "old 1"},
                                      {Protocol1, "000002", "old 2"},
                                      {Protocol1, "000003", "old 3"}}));
  const std::string aside = dir.File("log-aside");
  std::filesystem::rename(logPath, aside);
  // The real log stands aside with its Count of 3. A number chosen now, with no counter to read,
  // would start at 1 and later overwrite "old 1".
  std::filesystem::create_directory(logPath);  // the log cannot be read for a while
  ArmWithFirstLoad();
  ::testing::internal::CaptureStderr();
  Settle(1.234f);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.PendingRecords(), 1u);

  std::filesystem::remove(logPath);
  std::filesystem::rename(aside, logPath);
  Settle(0);
  Settle(2.5f);
  EXPECT_EQ(log.PendingRecords(), 0u);
  EXPECT_EQ(Logged(Protocol1, "000001"), "old 1");
  EXPECT_EQ(Logged(Protocol1, "000002"), "old 2");
  EXPECT_EQ(Logged(Protocol1, "000003"), "old 3");
  // Numbers are given when the records reach the file: Count was 3, so the kept record becomes 4
  // and the new one 5.
  EXPECT_EQ(Logged(Protocol1, "000004"), SerialLine("1,234 kg"));
  EXPECT_EQ(Logged(Protocol1, "000005"), SerialLine("2,500 kg"));
  EXPECT_EQ(Logged(Protocol1, "Count"), "5");
}

TEST_F(WeighingLogTest, NumbersNeverRepeatWhileNeitherFileCanBeWritten) {
  WriteBytes(settingsPath, "[Base]\r\nCount_Log=7\r\n");
  ArmWithFirstLoad();
  // A full disk, as the file size limit shows it: no write of either file fits.
  signal(SIGXFSZ, SIG_IGN);
  // The limit applies to the whole process, so the old one is kept to be put back. With SIGXFSZ
  // ignored, a write past the limit fails with an error and does not end the process.
  rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit none = saved;
  // Lowers the soft limit alone. The hard limit stays as it was, which lets the process raise the
  // soft one again without special rights.
  none.rlim_cur = 1;
  setrlimit(RLIMIT_FSIZE, &none);
  ::testing::internal::CaptureStderr();
  Settle(1.0f);
  Settle(0);
  Settle(2.0f);
  ::testing::internal::GetCapturedStderr();
  // Put back before the checks, so that a failure does not leave later tests unable to write
  // files.
  setrlimit(RLIMIT_FSIZE, &saved);
  // The settings still say 7 after two weighings, so the numbers already given have to be
  // remembered in memory. Reading the file again each time would give 8 to both.
  EXPECT_EQ(ReadSetting("Base", "Count_Log", -1), 7);
  EXPECT_FALSE(std::filesystem::exists(logPath));

  Settle(0);
  Settle(3.0f);
  // One successful weighing writes all three: 8 and 9 as given during the failure, then 10. The
  // settings catch up with 10 as well.
  EXPECT_EQ(Logged(Protocol1, "000008"), SerialLine("1,000 kg"));
  EXPECT_EQ(Logged(Protocol1, "000009"), SerialLine("2,000 kg"));
  EXPECT_EQ(Logged(Protocol1, "000010"), SerialLine("3,000 kg"));
  EXPECT_EQ(ReadSetting("Base", "Count_Log", -1), 10);
}

}  // namespace
}  // namespace scale
