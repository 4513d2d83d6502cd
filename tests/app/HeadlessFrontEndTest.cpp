/*
 * Runs the headless front end against a real pipe: it prints into the write end, and the tests
 * read the text back from the other. The Show and Set calls queue changes, RunPending turns them
 * into output, and WriteOutput moves that into the pipe, so the tests keep this order. They cover
 * the printed text, a reader that falls behind and a reader that is gone.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "app/HeadlessFrontEnd.h"
#include "base/Format.h"
#include "support/ReadBytes.h"

namespace scale {
namespace {

// Writes what the output takes, as the main loop does on POLLOUT.
void WriteWhileWritable(HeadlessFrontEnd& frontEnd) {
  pollfd output{frontEnd.OutputDescriptor(), POLLOUT, 0};
  while (frontEnd.HasOutput() && poll(&output, 1, 0) > 0) frontEnd.WriteOutput();
}

Reading Kilograms(uint32_t grams) { return CountReading(ThousandthsOfKilogram, grams, false); }

class HeadlessFrontEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseDisplayLocale("ru_RU.UTF-8");
    ASSERT_EQ(pipe(ends), 0);
  }
  void TearDown() override {
    UseDisplayLocale();
    for (int fd : ends)
      if (fd >= 0) close(fd);
  }
  std::string ReadAll() {
    // The write end is still open in this process, so a blocking read of the drained pipe would
    // wait for ever; a non-blocking one fails and ends the loop.
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    std::string text;
    char chunk[65536];
    ssize_t got;
    while ((got = read(ends[0], chunk, sizeof chunk)) > 0) text.append(chunk, size_t(got));
    return text;
  }
  int ends[2] = {-1, -1};
};

TEST_F(HeadlessFrontEndTest, PrintsEachChangeOfWhatAControlShowsOnce) {
  HeadlessFrontEnd frontEnd(ends[1]);
  frontEnd.ShowReading(Kilograms(1234));
  frontEnd.ShowReading(Kilograms(1234));
  frontEnd.ShowStatus(0x80);
  frontEnd.ShowStatus(0x00);  // hidden: its caption no longer shows
  frontEnd.ShowStatus(0x21);  // net with the decoder's text, still empty
  frontEnd.SetCaption(Control::Label_Net, "Tare   0,500 kg");
  frontEnd.SetScaleList({"010 . 077 . 000 . 002  - Reg"});
  frontEnd.RunPending();
  WriteWhileWritable(frontEnd);
  EXPECT_EQ(ReadAll(),
            "Panel_Scale\t1,234 kg\n"
            "Label_Zero\tSTAB\n"
            "Label_Zero\t\n"
            "Label_Net\tNET\n"
            "Label_Net\tTare   0,500 kg\n"
            "ListBox_IP_Addr\t010 . 077 . 000 . 002  - Reg\n");
}

TEST_F(HeadlessFrontEndTest, ReaderThatStopsReadingNeverHoldsItUpAndGetsTheNewestLines) {
  HeadlessFrontEnd frontEnd(ends[1]);
  // Far more than a pipe holds, and than is kept unwritten.
  for (int i = 0; i < 100000; ++i) {
    // Lines run from 21 to 25 bytes, about 2.5 million bytes in all, more than twice the megabyte
    // checked below.
    frontEnd.ShowReading(Kilograms(static_cast<uint32_t>(i) * 1000));
    frontEnd.RunPending();
    WriteWhileWritable(frontEnd);
  }
  EXPECT_TRUE(frontEnd.HasOutput()) << "the pipe is full and nothing waited";
  const std::string first = ReadAll();
  std::string rest;
  // Each round drains the pipe, which makes room for the next part of what was kept.
  do {
    WriteWhileWritable(frontEnd);
    rest += ReadAll();
  } while (frontEnd.HasOutput());
  EXPECT_EQ(first.rfind("Panel_Scale\t0,000 kg\n", 0), 0u) << "the pipe keeps the first lines";
  EXPECT_LT(rest.size(), size_t(1 << 20) + 64) << "at most a megabyte is kept";
  EXPECT_EQ(rest.rfind("Panel_Scale\t", 0), 0u) << "dropped from a line start";
  EXPECT_NE(rest.find("Panel_Scale\t99999,000 kg\n"), std::string::npos);
}

TEST_F(HeadlessFrontEndTest, ReaderThatIsGoneEndsThePrinting) {
  // Without this, writing to a pipe that has no reader would end the test process by a signal.
  signal(SIGPIPE, SIG_IGN);
  HeadlessFrontEnd frontEnd(ends[1]);
  close(ends[0]);
  // Keeps TearDown from closing the descriptor a second time.
  ends[0] = -1;
  frontEnd.ShowReading(Kilograms(1234));
  frontEnd.RunPending();
  frontEnd.WriteOutput();
  EXPECT_FALSE(frontEnd.HasOutput());
  // A new weight, so that the empty output cannot come from an unchanged value.
  frontEnd.ShowReading(Kilograms(2000));
  frontEnd.RunPending();
  EXPECT_FALSE(frontEnd.HasOutput());
}

}  // namespace
}  // namespace scale
