/*
 * Runs the real connection code and its exchange thread against a fake serial device, a recording
 * front end and a clock the tests move themselves. SetConnection opens the port and starts the
 * thread; clicks and NextProtocol then move the engine through protocols 1 to 4, and the tests
 * read the result from the device's list of opens, the settings file and the recorded calls. The
 * thread works alongside the test, so tests wait for its first pass before they touch the protocol
 * timer.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "base/Clock.h"
#include "base/Settings.h"
#include "engine/Connection.h"
#include "engine/EngineState.h"
#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "links/SerialLink.h"
#include "support/EngineState.h"
#include "support/FakeSerialDevice.h"
#include "support/RecordingFrontEnd.h"
#include "support/WaitFor.h"

namespace scale {
namespace {

using testing::FakeSerialDevice;
using testing::RecordingFrontEnd;
using testing::WaitFor;

class ProtocolCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RemakeEngine();
    SetSettingsFileName(dir.File("scale-display.ini"));
    DriveClock(1000);
    SlaceDlg().PortNo = 7;
  }
  // The flag goes off first so that the thread leaves its loop, then the reset ends it. This has
  // to happen here, while the fake device, the front end and the driven clock are still there for
  // the thread to use.
  void TearDown() override {
    SlaceDlg().Connected = false;
    SlaceDlg().ExchangeThread.reset();
    ReleaseClock();
  }

  // With no open recorded it returns zeros, so a comparison fails plainly instead of reading the
  // back of an empty list.
  FakeSerialDevice::OpenCall LastOpen() const {
    const auto opens = device.Opens();
    return opens.empty() ? FakeSerialDevice::OpenCall{0, 0, 0} : opens.back();
  }
  // A failed ASSERT leaves only this helper; the calling test goes on.
  void WaitForFirstPass() { ASSERT_TRUE(WaitFor([] { return !Engine().FirstPass; })); }

  testing::TempDir dir;
  FakeSerialDevice device;
  RecordingFrontEnd frontEnd;
};

TEST_F(ProtocolCycleTest, AutomaticConnectionOpensTheSavedProtocolAndWritesItBack) {
  struct Case {
    int32_t saved;
    int32_t opened;
    int32_t baud;
    uint8_t parity;
    const char* caption;
  };
  // A saved 3 is used as it is; 0 and 7 lie outside 1 to 4, so protocol 1 is opened and written
  // back in their place.
  const Case cases[] = {
      {3, 3, 19200, ParitySpace, "Весовая платформа P7"},
      {0, 1, 4800, ParityEven, "Настольные весы серии DQ-E (протокол N2)"},
      {7, 1, 4800, ParityEven, "Настольные весы серии DQ-E (протокол N2)"},
  };
  for (const Case& c : cases) {
    SetConnection(false);
    WriteSetting("Base", "COM_Protocol", c.saved);
    // Set anew on each turn, because connecting clears it.
    SlaceDlg().UseSavedProtocol = true;
    SetConnection(true);
    ASSERT_TRUE(SlaceDlg().Connected);
    const auto opens = device.Opens();
    ASSERT_GE(opens.size(), 2u);
    // The device's list grows over all cases, so the two opens of this connection are counted from
    // its end.
    EXPECT_EQ(opens[opens.size() - 2].Baud, 4800) << "the port opens with protocol 1's line first";
    EXPECT_EQ(LastOpen().Port, 7);
    EXPECT_EQ(LastOpen().Baud, c.baud) << c.saved;
    EXPECT_EQ(LastOpen().Parity, c.parity) << c.saved;
    EXPECT_EQ(Engine().Protocol, c.opened);
    // The default of -5 matches no case, so a missing key cannot pass for a written one.
    EXPECT_EQ(ReadSetting("Base", "COM_Protocol", -5), c.opened);
    EXPECT_EQ(CaptionCopy(Control::SpeedButton_PRT), c.caption);
    EXPECT_FALSE(SlaceDlg().UseSavedProtocol);
  }
}

TEST_F(ProtocolCycleTest, ClicksRunTheProtocolsOneToFourAndBackToOneWithTheirLineSettings) {
  SetConnection(true);
  EXPECT_EQ(Engine().Protocol, 1);
  struct Step {
    int32_t protocol;
    int32_t baud;
    uint8_t parity;
    bool indicators;  // the change sets the indicators
  };
  const Step steps[] = {{2, 4800, ParityNone, true},
                        {3, 19200, ParitySpace, false},
                        {4, 9600, ParityNone, true},
                        {1, 4800, ParityEven, false}};
  for (const Step& step : steps) {
    WaitForFirstPass();
    // Cleared before the click, so that the counts below belong to this change alone.
    frontEnd.Clear();
    SpeedButton_PRTClick();
    EXPECT_EQ(Engine().Protocol, step.protocol);
    EXPECT_EQ(LastOpen().Baud, step.baud) << step.protocol;
    EXPECT_EQ(LastOpen().Parity, step.parity) << step.protocol;
    const auto hidden = frontEnd.CallsStartingWith("ShowScaleButtons=0");
    if (step.indicators) {
      // The new thread shows 0 first, then the protocol its own status.
      const PanelState shown = PanelCopy();
      EXPECT_EQ(shown.LabelZeroVisible, step.protocol == 4) << step.protocol;
      if (step.protocol == 4) {
        EXPECT_EQ(shown.LabelZero, ">0<");
      }
      EXPECT_FALSE(shown.LabelNetVisible) << step.protocol;
      EXPECT_EQ(hidden.size(), 1u) << step.protocol;
    } else {
      EXPECT_TRUE(hidden.empty()) << step.protocol;
    }
    EXPECT_EQ(frontEnd.CallsStartingWith("FitPanelFont").size(), 1u);
    EXPECT_EQ(ReadSetting("Base", "COM_Protocol", 0), step.protocol);
  }
}

TEST_F(ProtocolCycleTest, AnsweringProtocolStaysUntilThirtySecondsOfSilence) {
  SetConnection(true);
  WaitForFirstPass();
  ASSERT_EQ(Engine().Protocol, 1);
  TimerRestart(Engine().ProtocolTimer);  // a valid answer
  NextProtocol();
  EXPECT_EQ(Engine().Protocol, 1);
  // The limit is met exactly: 29999 ms after the answer protocol 1 stays, one more makes 30000 and
  // the cycle moves to 2.
  AdvanceClock(29999);
  NextProtocol();
  EXPECT_EQ(Engine().Protocol, 1);
  AdvanceClock(1);
  NextProtocol();
  EXPECT_EQ(Engine().Protocol, 2);
}

TEST_F(ProtocolCycleTest, FreshThreadLeavesTheProtocolDueUntilAnAnswerComes) {
  SetConnection(true);
  WaitForFirstPass();
  NextProtocol();  // the next tick with no answer in between
  EXPECT_EQ(Engine().Protocol, 2);
  WaitForFirstPass();
  TimerRestart(Engine().ProtocolTimer);
  NextProtocol();
  EXPECT_EQ(Engine().Protocol, 2);
  // Makes the timer due at once, without moving the clock, so the answer just noted no longer
  // holds protocol 2.
  TriggerProtocolChange();
  NextProtocol();
  EXPECT_EQ(Engine().Protocol, 3);
}

TEST_F(ProtocolCycleTest, NetworkPortNeverCyclesSerialProtocols) {
  SlaceDlg().PortNo = EthernetPortNo;
  // Protocol 2 and the saved-protocol flag are set by hand, then each way to change the protocol
  // is tried; the 2 must survive them all.
  Engine().Protocol = 2;
  SlaceDlg().UseSavedProtocol = true;
  TriggerProtocolChange();
  NextProtocol();
  SpeedButton_PRTClick();
  EXPECT_EQ(Engine().Protocol, 2);
  EXPECT_TRUE(device.Opens().empty());
  EXPECT_TRUE(frontEnd.Calls().empty());
  EXPECT_FALSE(SlaceDlg().ExchangeThread);
}

TEST_F(ProtocolCycleTest, SwitchingOffDropsDtrClosesThePortAndTheThreadEndsWithinAPass) {
  SetConnection(true);
  WaitForFirstPass();
  SetConnection(false);
  const auto events = device.Events();
  ASSERT_GE(events.size(), 2u);
  // DTR has to drop before the close, as the line can no longer be driven through a closed port.
  EXPECT_EQ(events[events.size() - 2], "dtr-low");
  EXPECT_EQ(events.back(), "close");
  EXPECT_FALSE(TimerDue(Engine().ProtocolTimer)) << "the timer table is cleared";
  // Real time is measured here, since the driven clock stands still unless a test moves it.
  const auto start = std::chrono::steady_clock::now();
  SlaceDlg().ExchangeThread.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST_F(ProtocolCycleTest, ThreadThatSeesTheConnectionOffClosesThePortAndFreesItsTimers) {
  SetConnection(true);
  WaitForFirstPass();
  ASSERT_TRUE(device.IsOpen());
  const TimerNumber poll = Engine().PollTimer;
  TimerTrigger(poll);
  // Set directly rather than through SetConnection, which would close the port itself; this way
  // the closing is left to the thread.
  SlaceDlg().Connected = false;
  EXPECT_TRUE(WaitFor([&] { return !device.IsOpen(); }));
  EXPECT_TRUE(WaitFor([&] { return !TimerDue(poll); }));
}

TEST_F(ProtocolCycleTest, PortThatCannotBeOpenedIsReportedAndLeavesTheConnectionOff) {
  device.RefuseOpens(true);
  SlaceDlg().UseSavedProtocol = true;
  SetConnection(true);
  EXPECT_FALSE(SlaceDlg().Connected);
  EXPECT_FALSE(SlaceDlg().ExchangeThread);
  EXPECT_FALSE(SlaceDlg().UseSavedProtocol);
  EXPECT_EQ(frontEnd.CallsStartingWith("ShowMessage=").size(), 1u);
  EXPECT_EQ(frontEnd.CallsStartingWith(
                    "ShowMessage=Нет соединения: Порт не существует или занят другим приложением")
                .size(),
            1u);
}

// The nice value of each thread of this process, by thread id.
std::map<std::string, std::string> ThreadNiceValues() {
  std::map<std::string, std::string> niceValues;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream stat(task.path() / "stat");
    // The command name may hold spaces and parentheses, so the text is cut at the last closing
    // one; the 2 skips it and the space after it.
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    // Fields after the command's closing parenthesis: state is field 3, nice is 19.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    // Each read overwrites field, so after the seventeenth, from field 3 to 19, it holds the nice
    // value.
    for (int i = 3; i <= 19 && fields >> field; ++i) {}
    niceValues[task.path().filename().string()] = field;
  }
  return niceValues;
}

// Not lowered: at the lowest priority the display fell a tenth of a second
// and more behind the scale whenever other programs kept the processors
// busy, while the thread itself needs a few percent of a core at most.
TEST_F(ProtocolCycleTest, ExchangeThreadRunsAtTheUserInterfacesPriority) {
  // ThreadSanitizer starts a helper thread of its own with the first thread
  // a process makes; it must be there before the count.
  std::thread([] {}).join();
  const auto before = ThreadNiceValues();
  SetConnection(true);
  int started = 0;
  for (const auto& [thread, nice] : ThreadNiceValues()) {
    if (before.count(thread)) continue;
    ++started;
    // On Linux the main thread's id equals the process id, so each new thread is compared with the
    // main thread as it was before connecting.
    EXPECT_EQ(nice, before.at(std::to_string(getpid()))) << "thread " << thread;
  }
  EXPECT_GE(started, 1) << "the exchange thread";
}

}  // namespace
}  // namespace scale
