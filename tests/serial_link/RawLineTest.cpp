/*
 * Checks two functions that work on a termios value in memory, so no serial device is opened.
 * SetRawLine turns a line full of cooked-mode flags into a raw eight-bit one with the asked baud
 * rate and parity, or returns false for a rate it does not take. LineKept compares the settings
 * asked for with those taken, and is laxer about parity on a pseudo-terminal. The tests start from
 * the same cooked line, so a flag that should have been cleared but was not shows up.
 */
#include <gtest/gtest.h>

#include "links/TermiosPort.h"

namespace scale {
namespace {

// A line as a cooked, flow-controlled terminal leaves it.
termios CookedLine() {
  termios line{};
  line.c_iflag = ICRNL | IXON | IXOFF | IXANY | INPCK | ISTRIP;
  line.c_oflag = OPOST | ONLCR;
  line.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
  line.c_cflag = CS7 | CSTOPB | PARENB | PARODD | CRTSCTS | HUPCL;
  // VMIN 0 with VTIME 5 lets a read return empty after half a second. The raw line must end up
  // with 1 and 0, where a read waits until a byte comes.
  line.c_cc[VMIN] = 0;
  line.c_cc[VTIME] = 5;
  return line;
}

TEST(RawLine, ParityFollowsTheCodeOnARawEightBitLine) {
  // Codes 3 and 255 are still accepted, and give the same line without parity bits as ParityNone.
  const struct {
    uint8_t parity;
    tcflag_t parityBits;
  } cases[] = {
      {ParityNone, 0},
      {ParityEven, PARENB},
      {ParitySpace, PARENB | CMSPAR},
      {3, 0},
      {255, 0},
  };
  for (const auto& c : cases) {
    termios line = CookedLine();
    ASSERT_TRUE(SetRawLine(line, 4800, c.parity));
    SCOPED_TRACE("parity code " + std::to_string(c.parity));
    // The three bits are masked together, so the PARODD of the cooked line fails a case if it
    // survives. With PARENB and CMSPAR it would mean mark parity instead of space.
    EXPECT_EQ(line.c_cflag & (PARENB | PARODD | CMSPAR), c.parityBits);
    EXPECT_EQ(line.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(line.c_cflag & (CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | IXANY | ISTRIP | ICRNL | PARMRK), 0u);
    EXPECT_EQ(line.c_iflag & (INPCK | IGNPAR | IGNBRK), tcflag_t(INPCK | IGNPAR | IGNBRK))
        << "bytes with parity or framing errors, and breaks, are dropped";
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(line.c_cc[VMIN], 1);
    EXPECT_EQ(line.c_cc[VTIME], 0);
  }
}

TEST(RawLine, BaudRateSetsBothDirectionsOrIsRefused) {
  const struct {
    int32_t baud;
    bool accepted;
    speed_t speed;
  } cases[] = {
      {4800, true, B4800}, {9600, true, B9600}, {19200, true, B19200},
      {0, false, B0},      {4801, false, B0},   {-9600, false, B0},
  };
  for (const auto& c : cases) {
    termios line = CookedLine();
    // B300 is not among the rates asked for, so a direction that SetRawLine left alone would still
    // show it.
    cfsetispeed(&line, B300);
    cfsetospeed(&line, B300);
    EXPECT_EQ(SetRawLine(line, c.baud, ParityNone), c.accepted) << c.baud;
    if (c.accepted) {
      EXPECT_EQ(cfgetispeed(&line), c.speed) << c.baud;
      EXPECT_EQ(cfgetospeed(&line), c.speed) << c.baud;
    }
  }
}

TEST(LineKept, SpeedSizeAndParityMustStayButAPseudoTerminalMayDropParityEnable) {
  struct Case {
    const char* name;
    uint8_t parity;
    bool pseudoTerminal;
    void (*change)(termios&);
    bool kept;
  };
  // Only a lost PARENB is forgiven on a pseudo-terminal; a lost CMSPAR, another speed or another
  // size still counts as not kept.
  const Case cases[] = {
      {"all kept", ParitySpace, false, [](termios&) {}, true},
      {"all kept, pseudo-terminal", ParitySpace, true, [](termios&) {}, true},
      {"CMSPAR dropped", ParitySpace, false, [](termios& l) { l.c_cflag &= ~CMSPAR; }, false},
      {"CMSPAR dropped, pseudo-terminal", ParitySpace, true,
       [](termios& l) { l.c_cflag &= ~CMSPAR; }, false},
      {"PARENB dropped from space", ParitySpace, false,
       [](termios& l) { l.c_cflag &= ~PARENB; }, false},
      {"PARENB dropped from even", ParityEven, false, [](termios& l) { l.c_cflag &= ~PARENB; },
       false},
      {"PARENB dropped, pseudo-terminal", ParitySpace, true,
       [](termios& l) { l.c_cflag &= ~PARENB; }, true},
      {"PARENB dropped from even, pseudo-terminal", ParityEven, true,
       [](termios& l) { l.c_cflag &= ~PARENB; }, true},
      {"odd instead of even", ParityEven, false, [](termios& l) { l.c_cflag |= PARODD; }, false},
      {"parity where none was asked", ParityNone, false, [](termios& l) { l.c_cflag |= PARENB; },
       false},
      {"speed changed", ParitySpace, false,
       [](termios& l) {
         cfsetispeed(&l, B9600);
         cfsetospeed(&l, B9600);
       },
       false},
      {"speed changed, pseudo-terminal", ParitySpace, true,
       [](termios& l) {
         cfsetispeed(&l, B9600);
         cfsetospeed(&l, B9600);
       },
       false},
      {"CSIZE changed", ParitySpace, false,
       [](termios& l) { l.c_cflag = (l.c_cflag & ~CSIZE) | CS7; }, false},
      {"CSIZE changed, pseudo-terminal", ParitySpace, true,
       [](termios& l) { l.c_cflag = (l.c_cflag & ~CSIZE) | CS7; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    termios wanted = CookedLine();
    ASSERT_TRUE(SetRawLine(wanted, 19200, c.parity));
    // An exact copy, so the edit made by c.change is the only difference LineKept can see.
    termios taken = wanted;
    c.change(taken);
    EXPECT_EQ(LineKept(wanted, taken, c.pseudoTerminal), c.kept);
  }
}

}  // namespace
}  // namespace scale
