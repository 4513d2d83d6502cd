#include <gtest/gtest.h>

#include <locale.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include "base/IniFile.h"
#include "output/WeighingLog.h"
#include "support/IsolatedNetwork.h"
#include "support/OrdinaryUser.h"
#include "support/Station.h"
#include "support/WaitFor.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

const char* const Section = "Настольные весы серии DQ-E (протокол N2)";
// The weight text of a record line, or "" when the line is no record.
std::string RecordedWeight(const std::string& line) {
  static const std::regex record(R"(>  \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d   Vezom   (.*))");
  std::smatch match;
  return std::regex_match(line, match, record) ? match[1].str() : "";
}

class ReadOnlyLogFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_ISOLATED_NETWORK();
    if (geteuid() == 0 && !NobodyMapped()) {
      if (std::getenv("CI")) FAIL() << "root cannot become nobody, which CI's machines allow";
      GTEST_SKIP() << "root here cannot become an ordinary user, and modes do not bind root";
    }
    // The simulator as the same user, so that its pseudo-terminal is theirs.
    sim = std::make_unique<ChildProcess>(
        AsOrdinaryUser(SimCommand({"--protocol", "1", "--stdin"})));
    const auto path = sim->ReadLine(5s);
    ASSERT_TRUE(path && !path->empty()) << sim->Stderr();
    station.Set("COM_Port", 7);
    station.Set("COM_Protocol", 1);
    station.PointPortAt(7, *path);
    if (geteuid() == 0) {
      for (const std::string& file : {station.Directory(), station.SettingsFile()})
        ASSERT_EQ(lchown(file.c_str(), Nobody, Nobody), 0) << file;
    }
    display = std::make_unique<ChildProcess>(
        AsOrdinaryUser({station.Executable(), "--headless"}), std::vector<std::string>{"LC_ALL=ru_RU.UTF-8"});
    // The empty scale is read first: the loads put on after it are weighings.
    ASSERT_TRUE(display->WaitForLine("Panel_Scale\t0,000 kg", 10s)) << display->Stderr();
  }

  void Writable(bool writable) {
    ASSERT_EQ(chmod(station.Directory().c_str(), writable ? 0755 : 0555), 0);
  }

  // A load put on, shown, and taken off again.
  void Weigh(const std::string& kilograms, const std::string& shown) {
    sim->Write("weight " + kilograms + "\n");
    ASSERT_TRUE(display->WaitForLine("Panel_Scale\t" + shown, 10s)) << display->Stderr();
    sim->Write("weight 0\n");
    ASSERT_TRUE(display->WaitForLine("Panel_Scale\t0,000 kg", 10s)) << display->Stderr();
  }

  // The weights of records 000001 to 0000NN, in the order of their numbers.
  std::vector<std::string> Records(int count) {
    IniFile log(station.LogFile());
    std::vector<std::string> weights;
    for (int number = 1; number <= count; ++number) {
      char key[16];
      std::snprintf(key, sizeof key, "%06d", number);
      weights.push_back(RecordedWeight(log.Read(Section, key)));
    }
    return weights;
  }

  bool CountBecomes(const std::string& count) {
    IniFile log(station.LogFile());
    return WaitFor([&] { return log.Read(Section, "Count") == count; }, 10s);
  }

  Station station;
  std::unique_ptr<ChildProcess> sim;
  std::unique_ptr<ChildProcess> display;
};

// No weighing is lost while the log's folder cannot be written: the records
// wait in memory and reach the file in order, under the numbers they would
// have had, at the next weighing after the folder is writable again, or at
// the end of the program.
TEST_F(ReadOnlyLogFolderTest, WeighingsOfAReadOnlySpellAreWrittenInOrderOnceItEnds) {
  Weigh("2.5", "2,500 kg");
  ASSERT_TRUE(CountBecomes("1")) << display->Stderr();

  Writable(false);
  Weigh("3.25", "3,250 kg");
  Weigh("4.5", "4,500 kg");
  EXPECT_TRUE(WaitFor(
      [&] { return display->Stderr().find("cannot write the weighing log") != std::string::npos; },
      5s))
      << display->Stderr();
  EXPECT_EQ(IniFile(station.LogFile()).Read(Section, "Count"), "1");
  EXPECT_EQ(IniFile(station.LogFile()).Read(Section, "000002"), "");

  // A second apart, so that a record dated when it was written shows.
  std::this_thread::sleep_for(1100ms);
  const std::time_t writableAgain = std::time(nullptr);
  Writable(true);
  Weigh("5.75", "5,750 kg");
  ASSERT_TRUE(CountBecomes("4")) << display->Stderr();
  EXPECT_EQ(Records(4),
            (std::vector<std::string>{"2,500 kg", "3,250 kg", "4,500 kg", "5,750 kg"}));

  // Read-only again, writable again, then the end: no later weighing to
  // carry the kept record, so the end writes it.
  Writable(false);
  Weigh("6.125", "6,125 kg");
  Writable(true);
  EXPECT_EQ(display->Stop(SIGTERM, 10s), 0) << display->Stderr();
  EXPECT_EQ(IniFile(station.LogFile()).Read(Section, "Count"), "5");
  EXPECT_EQ(Records(6), (std::vector<std::string>{"2,500 kg", "3,250 kg", "4,500 kg", "5,750 kg",
                                                  "6,125 kg", ""}));
  // Each record keeps the time of its weighing, not of its writing.
  IniFile log(station.LogFile());
  locale_t russian = newlocale(LC_TIME_MASK, "ru_RU.UTF-8", nullptr);
  ASSERT_NE(russian, nullptr);
  std::vector<std::time_t> times;
  for (const char* key : {"000001", "000002", "000003", "000004", "000005"}) {
    const auto when = RecordLineTime(log.Read(Section, key), russian);
    ASSERT_TRUE(when) << key;
    times.push_back(*when);
  }
  freelocale(russian);
  EXPECT_LT(times[1], writableAgain);
  EXPECT_LT(times[2], writableAgain);
  EXPECT_GE(times[3], writableAgain);
  for (size_t at = 1; at < times.size(); ++at) EXPECT_LE(times[at - 1], times[at]) << at;
}

}  // namespace
}  // namespace scale::testing
