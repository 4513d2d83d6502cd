/*
 * Checks the note lines that the engine writes to the trace when a connection opens, closes or
 * fails and when the protocol changes. One test goes through SetConnection and a running exchange,
 * the other sets the state by hand and feeds bytes straight to the receiver. Both compare the full
 * list of notes, so order and number count too.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "base/Clock.h"
#include "base/Settings.h"
#include "base/Trace.h"
#include "engine/Connection.h"
#include "engine/EngineState.h"
#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "engine/serial/SerialProtocols.h"
#include "links/LinkFailure.h"
#include "links/SerialLink.h"
#include "support/EngineState.h"
#include "support/FakeSerialDevice.h"
#include "support/RecordingFrontEnd.h"
#include "support/TraceLines.h"
#include "support/WaitFor.h"

namespace scale {
namespace {

using testing::FakeSerialDevice;
using testing::RecordingFrontEnd;
using testing::TraceBodies;
using testing::TraceNotes;
using testing::WaitFor;

// The engine's own lines in the trace: connections and protocol changes.
class TraceProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RemakeEngine();
    SetSettingsFileName(dir.File("scale-display.ini"));
    DriveClock(1000);
    SlaceDlg().PortNo = 7;
    ASSERT_TRUE(StartTrace(trace));
  }
  // Connected is cleared before the exchange thread is given up, and the trace and the driven
  // clock go only after that, since the exchange works with both.
  void TearDown() override {
    SlaceDlg().Connected = false;
    SlaceDlg().ExchangeThread.reset();
    StopTrace();
    ReleaseClock();
  }
  // Stops the trace before reading the file, which is why each expected list ends with "trace
  // stopped".
  std::vector<std::string> Notes() {
    StopTrace();
    return TraceNotes(TraceBodies(trace));
  }

  // Must stay above trace, whose initializer calls dir.File: members are initialized in the order
  // they are declared.
  testing::TempDir dir;
  std::string trace = dir.File("trace.txt");
  FakeSerialDevice device;
  RecordingFrontEnd frontEnd;
};

TEST_F(TraceProtocolTest, ConnectionsAndProtocolChangesWriteLinesOfTheirOwn) {
  WriteSetting("Base", "COM_Protocol", 3);
  SlaceDlg().UseSavedProtocol = true;
  SetConnection(true);
  // The exchange makes its first pass on its own; clicking before that is over could change the
  // protocol before the saved one has been noted.
  ASSERT_TRUE(WaitFor([] { return !Engine().FirstPass; }));
  // Moves from protocol 3 to 4 on the open connection, so no disconnect line comes between them.
  SpeedButton_PRTClick();
  SetConnection(false);
  const LinkFailure missing{"/dev/ttyUSB1", "open", ENOENT};
  // Set only after the first connection has closed, so that just the second attempt fails. That
  // attempt writes its failure and no protocol line.
  device.RefuseOpens(true, missing);
  SetConnection(true);

  const std::vector<std::string> expected{
      "** trace started",
      "** connected to COM7 (/dev/ttyUSB1)",
      "** protocol 3: Весовая платформа P7, 19200 baud 8S1, saved in the settings",
      "** protocol 4: Лабораторные весы ZL, 9600 baud 8N1, next in the cycle",
      "** disconnected from COM7 (/dev/ttyUSB1)",
      "** no connection to COM7 (/dev/ttyUSB1): " + DescribeLinkFailure(missing),
      "** trace stopped",
  };
  EXPECT_EQ(Notes(), expected);
}

TEST_F(TraceProtocolTest, FrameOfProtocolTwoUnderAnotherSwitchesWithALine) {
  MakeExchangeTimers();
  // Set directly and not through SetConnection, so no connection line is expected in the trace.
  SlaceDlg().Connected = true;
  Engine().Protocol = 1;
  // Opened with even parity on purpose: the expected line says 8N1, the settings that come with
  // the switch to protocol 2.
  ASSERT_TRUE(ComOpen(7, 4800, ParityEven, 8, 1));
  for (int frame = 0; frame < 2; ++frame)
    for (const uint8_t byte : {0x55, 0xAA, 0x10, 0x27, 0x00}) SerialReceiveByte(byte);
  EXPECT_EQ(Engine().Protocol, 2);

  const std::vector<std::string> expected{
      "** trace started",
      "** protocol 2: Настольные весы серии DQ-E (протокол N3), 4800 baud 8N1, a frame of "
      "protocol 2 came under protocol 1",
      "** trace stopped",
  };
  EXPECT_EQ(Notes(), expected) << "the second frame changes nothing";
}

}  // namespace
}  // namespace scale
