/*
 * Exercises the trace from outside: tests start it on a file or a named pipe, feed it notes and
 * bytes, stop it and compare what was written with the expected lines. The fixture owns a
 * temporary folder and the path in it, and stops the trace after each test because the trace is
 * one state shared by the whole process. Expected lines leave out the time stamp, which is checked
 * separately. Most of the cases turn on when a gathered run of received serial bytes becomes a
 * line, and on what happens to the file when it is full, a pipe or missing.
 */
#include "base/Trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "settings/FileBytes.h"
#include "settings/ScopedVariable.h"
#include "support/EngineState.h"
#include "support/TraceLines.h"
#include "support/WaitFor.h"

namespace scale {
namespace {

using namespace std::chrono_literals;
using testing::ReadBytes;
using testing::ScopedVariable;
using testing::TempDir;
using testing::TraceBodies;
using testing::TraceNotes;
using testing::WriteBytes;

// The fields are read as UTC by timegm, whatever TZ says, so the result doesn't depend on the
// machine. tm_year counts from 1900 and tm_mon from 0, so 11 is December.
std::chrono::system_clock::time_point Utc(int hour, int minute, int second, int millisecond) {
  std::tm when{};
  when.tm_year = 2026 - 1900;
  when.tm_mon = 11;
  when.tm_mday = 15;
  when.tm_hour = hour;
  when.tm_min = minute;
  when.tm_sec = second;
  return std::chrono::system_clock::from_time_t(timegm(&when)) +
         std::chrono::milliseconds(millisecond);
}

TEST(TraceTest, TimeIsLocalWithMilliseconds) {
  {
    // POSIX writes the offset with the sign reversed: MSK-3 is three hours ahead of UTC, so
    // 14:03:05 UTC must read 17:03:05, and 21:30:59 passes midnight to 00:30:59.
    ScopedVariable zone("TZ", "MSK-3");
    // localtime_r need not look at TZ by itself, so the changed variable is read in explicitly.
    tzset();
    const struct {
      std::chrono::system_clock::time_point when;
      const char* text;
    } cases[] = {
        {Utc(14, 3, 5, 7), "17:03:05.007"},
        {Utc(14, 3, 5, 999), "17:03:05.999"},
        {Utc(6, 0, 0, 0), "09:00:00.000"},
        {Utc(21, 30, 59, 120), "00:30:59.120"},  // the next day there
    };
    for (const auto& c : cases) EXPECT_EQ(TraceTime(c.when), c.text);
  }
  // Stands after the block so that zone is already destroyed; otherwise the C library would keep
  // the zone of this test for the later ones.
  tzset();
}

// Makes one call for each byte, as if they came singly, so any joining into lines is the work of
// the trace and not of the caller.
void Receive(std::initializer_list<uint8_t> bytes) {
  for (const uint8_t byte : bytes)
    TraceBytes(TraceChannel::Serial, TraceDirection::Received, &byte, 1);
}

void Send(uint8_t byte) { TraceBytes(TraceChannel::Serial, TraceDirection::Sent, &byte, 1); }

class TraceFileTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT has left the test early. It also follows tests that have stopped the
  // trace themselves, so a second StopTrace has to be harmless.
  void TearDown() override { StopTrace(); }

  // The lines written between the trace's first two and its last.
  std::vector<std::string> Traced(const std::function<void()>& events) {
    std::string whyNot;
    EXPECT_TRUE(StartTrace(path, &whyNot)) << whyNot;
    events();
    // Stopping comes before reading, because a burst still being gathered has to reach the file
    // first.
    StopTrace();
    std::vector<std::string> bodies = TraceBodies(path);
    // A trace is added after what its file already holds, so without this the next case would also
    // see the lines of this one.
    std::filesystem::remove(path);
    // The slice below drops the date, the start and the stop. With fewer than three lines its
    // begin would lie past its end.
    if (bodies.size() < 3) return {"too short"};
    return {bodies.begin() + 2, bodies.end() - 1};
  }

  // Must stay declared before path, whose initializer calls dir.File: members are initialized in
  // the order of declaration.
  TempDir dir;
  std::string path = dir.File("trace.txt");
};

TEST_F(TraceFileTest, EachEventIsOneLineAfterTheDateAndTheStart) {
  // Together with after, this brackets the whole trace, so each stamp must lie between the two.
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(StartTrace(path));
  EXPECT_EQ(TracePath(), path);
  Send(0x4A);
  TraceNote("protocol 1: Настольные весы, 4800 baud 8E1");
  const uint8_t discovery[] = {0x01, 0x02, 0xFF};
  // Addresses are plain numbers with the first part in the highest byte: 0xC0A80007 is C0 A8 00
  // 07, which prints as 192.168.0.7.
  TraceBytes(TraceChannel::Udp, TraceDirection::Sent, discovery, 3, 0xFFFFFFFF, 5001);
  TraceBytes(TraceChannel::Udp, TraceDirection::Received, discovery, 1, 0xC0A80007, 5002);
  TraceBytes(TraceChannel::Tcp, TraceDirection::Sent, discovery + 1, 2, 0xC0A80007, 5001);
  TraceBytes(TraceChannel::Tcp, TraceDirection::Received, discovery, 2, 0xC0A80007, 5001);
  // Nothing is expected for zero bytes: in the list below the stop follows directly on the TCP
  // answer.
  TraceBytes(TraceChannel::Udp, TraceDirection::Sent, discovery, 0, 0xFFFFFFFF, 5001);
  StopTrace();
  const auto after = std::chrono::system_clock::now();
  EXPECT_EQ(TracePath(), "");
  Send(0x4A);  // off again: nothing more is written
  TraceNote("after the stop");

  const std::time_t today = std::chrono::system_clock::to_time_t(before);
  std::tm local{};
  localtime_r(&today, &local);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  const std::vector<std::string> expected{
      std::string("** date ") + date,
      "** trace started",
      "COM > 4A",
      "** protocol 1: Настольные весы, 4800 baud 8E1",
      "UDP > 01 02 FF (to 255.255.255.255:5001)",
      "UDP < 01 (from 192.168.0.7:5002)",
      "TCP > 02 FF (to 192.168.0.7:5001)",
      "TCP < 01 02 (from 192.168.0.7:5001)",
      "** trace stopped",
  };
  EXPECT_EQ(TraceBodies(path), expected);
  const std::string text = ReadBytes(path);
  // Steps from line to line. After the last newline, find gives size - 1, so start becomes size
  // and the loop ends. A stamp such as 17:03:05.007 takes 12 characters with leading zeros, so
  // within one day comparing the texts compares the times.
  for (size_t start = 0; start < text.size(); start = text.find('\n', start) + 1) {
    const std::string stamp = text.substr(start, 12);
    EXPECT_GE(stamp, TraceTime(before));
    EXPECT_LE(stamp, TraceTime(after));
  }
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST_F(TraceFileTest, SerialBytesReceivedBackToBackShareALine) {
  std::vector<uint8_t> seventy(70);
  for (size_t i = 0; i < seventy.size(); ++i) seventy[i] = static_cast<uint8_t>(i);
  std::string first64, last6;
  for (size_t i = 0; i < 70; ++i) {
    // A line takes at most 64 bytes, so of the 70 the values 00 to 3F belong to the first line and
    // 40 to 45 to the second.
    std::string& line = i < 64 ? first64 : last6;
    if (!line.empty()) line += ' ';
    static const char* const digits = "0123456789ABCDEF";
    // The high four bits give the first digit and the low four the second: 69 is 0x45, so
    // digits[4] and digits[5] make "45".
    line += digits[i >> 4];
    line += digits[i & 15];
  }
  const struct {
    const char* what;
    std::function<void()> events;
    std::vector<std::string> lines;
  } cases[] = {
      {"an answer", [] { Receive({0x00, 0x01, 0xD2, 0x04, 0x00}); },
       {"COM < 00 01 D2 04 00"}},
      {"a pause ends it",
       [] {
         Receive({0x01, 0x02});
         // The extra 40 ms put the pause clearly beyond the gap, so the next byte can't still
         // count as part of the burst.
         std::this_thread::sleep_for(TraceBurstGap + 40ms);
         Receive({0x03});
       },
       {"COM < 01 02", "COM < 03"}},
      {"a byte sent ends it",
       [] {
         Receive({0x01});
         Send(0x4A);
         Receive({0x02});
       },
       {"COM < 01", "COM > 4A", "COM < 02"}},
      {"a line of the program ends it",
       [] {
         Receive({0x01});
         TraceNote("protocol 2");
         Receive({0x02});
       },
       {"COM < 01", "** protocol 2", "COM < 02"}},
      {"a datagram ends it",
       [] {
         Receive({0x01});
         const uint8_t byte = 0x10;
         TraceBytes(TraceChannel::Udp, TraceDirection::Received, &byte, 1, 0x7F000001, 5001);
         Receive({0x02});
       },
       {"COM < 01", "UDP < 10 (from 127.0.0.1:5001)", "COM < 02"}},
      {"a long one is cut",
       [&] {
         for (const uint8_t byte : seventy)
           TraceBytes(TraceChannel::Serial, TraceDirection::Received, &byte, 1);
       },
       {"COM < " + first64, "COM < " + last6}},
  };
  for (const auto& c : cases) EXPECT_EQ(Traced(c.events), c.lines) << c.what;
}

TEST_F(TraceFileTest, LastBurstIsWrittenOnceTheGapHasPassedWithoutAStop) {
  // There is deliberately no StopTrace before the check, since stopping would write the burst out
  // and hide whether the trace does so by itself. TearDown stops it later.
  ASSERT_TRUE(StartTrace(path));
  Receive({0x0A, 0x0B});
  // Reads the file repeatedly for up to two seconds, because the line appears only some time after
  // the last byte.
  EXPECT_TRUE(testing::WaitFor([&] {
    const auto bodies = TraceBodies(path);
    return std::find(bodies.begin(), bodies.end(), "COM < 0A 0B") != bodies.end();
  }, 2s));
}

TEST_F(TraceFileTest, FullFileBecomesThePreviousOneAndANewOneStarts) {
  WriteBytes(path + ".1", "from an older trace\n");
  WriteBytes(path, "from the earlier run\n");
  constexpr uint64_t limit = 400;
  ASSERT_TRUE(StartTrace(path, nullptr, limit));
  // Counting from 1000 gives every note four digits and thus the same length.
  for (int i = 0; i < 100; ++i) TraceNote("line " + std::to_string(1000 + i));
  StopTrace();

  const std::string previous = ReadBytes(path + ".1");
  const std::string current = ReadBytes(path);
  EXPECT_LE(previous.size(), limit);
  EXPECT_LE(current.size(), limit);
  EXPECT_EQ(previous.find("older"), std::string::npos) << "the older one is replaced";
  std::vector<std::string> lines = TraceBodies(path + ".1");
  const std::vector<std::string> more = TraceBodies(path);
  ASSERT_FALSE(lines.empty());
  ASSERT_FALSE(more.empty());
  EXPECT_EQ(lines.front().rfind("** date ", 0), 0u) << "each file tells its date";
  EXPECT_EQ(more.front().rfind("** date ", 0), 0u);
  // The previous file goes first, so the joined list is in the order of writing.
  lines.insert(lines.end(), more.begin(), more.end());
  // The two files hold the last lines whole and in order.
  std::vector<int> numbers;
  for (const std::string& line : TraceNotes(lines))
    if (line.rfind("** line ", 0) == 0) numbers.push_back(std::stoi(line.substr(8)));
  // Guards the checks below against passing on almost nothing; 400 bytes hold about 15 lines of
  // 26, so ten is a modest demand.
  ASSERT_GE(numbers.size(), 10u);
  EXPECT_EQ(numbers.back(), 1099);
  // Also covers the step from one file to the other, where a line lost or written twice would
  // break the count.
  for (size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
  EXPECT_EQ(lines.back(), "** trace stopped");
}

TEST_F(TraceFileTest, TraceGoesOnAfterWhatTheFileHeld) {
  WriteBytes(path, "from the earlier run\n");
  ASSERT_TRUE(StartTrace(path));
  Send(0x4A);
  StopTrace();
  const std::string text = ReadBytes(path);
  // rfind with position 0 can match only at the very start, so this tests for a prefix.
  EXPECT_EQ(text.rfind("from the earlier run\n", 0), 0u);
  EXPECT_NE(text.find(" COM > 4A\n"), std::string::npos);
}

TEST_F(TraceFileTest, PipeIsWrittenButNeverRenamedAndOneWithoutReaderIsRefused) {
  const std::string fifo = dir.File("trace.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string whyNot;
  // Opening a pipe for writing without waiting fails with ENXIO when nobody reads it, which is the
  // "No such device or address" below. A blocking open would hang here.
  EXPECT_FALSE(StartTrace(fifo, &whyNot)) << "no reader: refused, not waited for";
  EXPECT_EQ(whyNot, "cannot open " + fifo + ": No such device or address");

  // O_NONBLOCK lets the reading end open before there is a writer.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // The limit of 100 bytes is far below what twenty lines need, so an ordinary file would be
  // renamed during this test.
  ASSERT_TRUE(StartTrace(fifo, &whyNot, 100)) << whyNot;
  // Clears O_NONBLOCK now that the writer is there. Otherwise read would fail while the pipe is
  // empty and end the loop below too early.
  fcntl(reader, F_SETFL, 0);
  std::string received;
  std::thread reading([&] {
    char buffer[4096];
    for (ssize_t got; (got = read(reader, buffer, sizeof buffer)) > 0;)
      received.append(buffer, static_cast<size_t>(got));
  });
  for (int i = 0; i < 20; ++i) TraceNote("line " + std::to_string(i));
  StopTrace();
  // read returns 0 once the writing end is closed, so joining before StopTrace would wait forever.
  reading.join();
  close(reader);

  struct stat info {};
  ASSERT_EQ(stat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_FALSE(std::filesystem::exists(fifo + ".1"));
  for (int i = 0; i < 20; ++i)
    EXPECT_NE(received.find(" ** line " + std::to_string(i) + "\n"), std::string::npos) << i;
}

// A reader that lags (a slow disk, a full pipe) holds the trace's writing
// up; the bursts still follow the times the bytes came at.
TEST_F(TraceFileTest, BytesAreGatheredByWhenTheyCameNotWhenTheyAreWritten) {
  const std::string fifo = dir.File("trace.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(StartTrace(fifo));
  fcntl(reader, F_SETFL, 0);
  // More than the pipe holds: the writing waits for the reader from here.
  const std::string filler(200, 'x');
  // At least 200,000 bytes with nobody reading yet, against the usual 64 KiB of a Linux pipe.
  // TraceNote must return without waiting for the writing, or the test would never get to start
  // its reader.
  for (int i = 0; i < 1000; ++i) TraceNote(filler);
  Receive({0x01, 0x02});
  // The pause falls between 02 and 03 while the writing is held up. Gathered by time of writing,
  // all four bytes would come together; by time of arrival they are 01 02 and 03 04.
  std::this_thread::sleep_for(TraceBurstGap + 40ms);
  Receive({0x03});
  Receive({0x04});

  std::string received;
  std::thread reading([&] {
    char buffer[65536];
    for (ssize_t got; (got = read(reader, buffer, sizeof buffer)) > 0;)
      received.append(buffer, static_cast<size_t>(got));
  });
  // Lines are still waiting to be written, so the reader has to be running before this call.
  StopTrace();
  reading.join();
  close(reader);
  EXPECT_NE(received.find(" COM < 01 02\n"), std::string::npos);
  EXPECT_NE(received.find(" COM < 03 04\n"), std::string::npos);
}

TEST_F(TraceFileTest, LinesFromManyThreadsStayWhole) {
  ASSERT_TRUE(StartTrace(path));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) {
        TraceNote("thread " + std::to_string(t) + " line " + std::to_string(i));
        const uint8_t byte = static_cast<uint8_t>(i);
        TraceBytes(TraceChannel::Tcp, TraceDirection::Sent, &byte, 1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  StopTrace();
  const std::vector<std::string> bodies = TraceBodies(path);
  // A set, so a note that was written twice or damaged can't make up for one that is lost.
  std::set<std::string> notes;
  size_t sent = 0;
  for (const std::string& body : bodies) {
    if (body.rfind("** thread ", 0) == 0) notes.insert(body);
    // "TCP > " and two digits are 8 characters, so a line with anything mixed into it isn't
    // counted. No address was passed, hence no "(to ...)" at the end.
    if (body.rfind("TCP > ", 0) == 0 && body.size() == 8) ++sent;
  }
  EXPECT_EQ(notes.size(), 2000u);
  EXPECT_EQ(sent, 2000u);
  // The three are the date, the start and the stop.
  EXPECT_EQ(bodies.size(), 2000u + 2000u + 3u);
}

TEST_F(TraceFileTest, FolderThatIsMissingGivesTheReason) {
  std::string whyNot;
  EXPECT_FALSE(StartTrace(dir.File("missing/trace.txt"), &whyNot));
  EXPECT_EQ(whyNot, "cannot open " + dir.File("missing/trace.txt") + ": No such file or directory");
  // A failed start leaves the trace off.
  EXPECT_EQ(TracePath(), "");
}

}  // namespace
}  // namespace scale
