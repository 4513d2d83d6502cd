/*
 * Covers the engine's start in two parts: reading the stored settings into the window fields,
 * network variables and trace, and then probing for ports and choosing one. Each test uses a
 * settings file in a temporary folder and a fake serial device, so neither real settings nor real
 * serial ports decide the result. The port tests set the saved port number before ProbePorts,
 * because the list's Chosen entry depends on it, and ChoosePort then puts the choice into the
 * window and the settings.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/Settings.h"
#include "base/Trace.h"
#include "engine/Connection.h"
#include "engine/EngineReset.h"
#include "engine/MainWindowFields.h"
#include "links/NetLink.h"
#include "support/EngineState.h"
#include "support/FakeSerialDevice.h"

namespace scale {
namespace {

using testing::FakeSerialDevice;

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngine();
    SetSettingsFileName(dir.File("scale-display.ini"));
  }
  // Replaces the whole file on each call, so no key survives from an earlier case. The temporary
  // stream closes at the end of the statement, which puts the text on disk before the settings are
  // read.
  void WriteSettingsText(const std::string& text) {
    std::ofstream(dir.File("scale-display.ini")) << "[Base]\r\n" << text;
  }
  testing::TempDir dir;
  FakeSerialDevice device;
};

TEST_F(StartupTest, SettingsFillTheWindowFieldsAsStored) {
  // Negative numbers are stored as unsigned 32-bit values: 4294967286 is 2^32 - 10 and comes back
  // as -10.
  WriteSettingsText(
      "COM_Port=257\r\nLabel_Off=7\r\nIP_Addr=3232235876\r\nIP_Port=5002\r\nEmul_Key=4\r\n"
      "EDisplay_On=1\r\nEDisplay_Top=100\r\nEDisplay_Left=4294967286\r\n");
  ReadStartupSettings();
  const MainWindowFields& window = SlaceDlg();
  EXPECT_EQ(window.PortNo, 1) << "low 8 bits of 257";
  EXPECT_TRUE(window.LabelOff);
  EXPECT_EQ(SelectedAddress, 0xC0A80164u) << "192.168.1.100, chosen again once it answers";
  EXPECT_EQ(NetPort, 5002);
  EXPECT_EQ(window.EmulKey, 4);
  EXPECT_EQ(window.EDisplayOn, 1);
  EXPECT_EQ(window.EDisplayTop, 100);
  EXPECT_EQ(window.EDisplayLeft, -10);
}

// A missing or empty value gives the default of 10, whereas text that is no number gives 0.
// Numbers outside the range go to its nearer end: 1001 becomes 1000, and 4294967295, read as -1,
// becomes 0.
TEST_F(StartupTest, KeyPauseIsReadInMillisecondsWithinZeroToASecond) {
  const struct {
    const char* line;
    int32_t expected;
  } cases[] = {
      {"", 10},  // missing: the fixed pause of earlier versions
      {"Key_Pause=\r\n", 10},
      {"Key_Pause=40\r\n", 40},
      {"Key_Pause=0\r\n", 0},
      {"Key_Pause=1000\r\n", 1000},
      {"Key_Pause=1001\r\n", 1000},
      {"Key_Pause=4294967295\r\n", 0},  // -1
      {"Key_Pause=slow\r\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    WriteSettingsText(c.line);
    // 555 is no expected result, so a case in which the field is left untouched fails.
    SlaceDlg().KeyPause = 555;
    ReadStartupSettings();
    EXPECT_EQ(SlaceDlg().KeyPause, c.expected);
  }
}

// Trace_File starts the trace at start, relative to the settings' folder;
// one running already (from the command line) is kept.
TEST_F(StartupTest, TraceFileSettingStartsTheTraceUnlessOneRuns) {
  // A full path, which must be used as it stands and not be appended to the settings' folder.
  const std::string elsewhere = dir.File("elsewhere.txt");
  const struct {
    std::string setting;
    bool running;
    std::string traced;
  } cases[] = {
      {"", false, ""},
      {"trace.txt", false, dir.File("trace.txt")},
      {elsewhere, false, elsewhere},
      {"trace.txt", true, elsewhere},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting + (c.running ? ", running" : ""));
    WriteSettingsText("Trace_File=" + c.setting + "\r\n");
    if (c.running) {
      // Stands in for a trace begun earlier; the setting read next names another file and must not
      // replace it.
      ASSERT_TRUE(StartTrace(elsewhere));
    }
    ReadStartupSettings();
    EXPECT_EQ(TracePath(), c.traced);
    // Without this the next case would find a trace running and keep it.
    StopTrace();
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("trace.txt.1")));
}

TEST_F(StartupTest, TraceFileThatCannotBeWrittenIsSaidOnStderr) {
  // The folder "missing" is never created, so opening the file fails with the system's "No such
  // file or directory".
  WriteSettingsText("Trace_File=missing/trace.txt\r\n");
  ::testing::internal::CaptureStderr();
  ReadStartupSettings();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "scale-display: no trace (Trace_File): cannot open " + dir.File("missing/trace.txt") +
                ": No such file or directory\n");
  EXPECT_EQ(TracePath(), "");
}

TEST_F(StartupTest, PortListHoldsTheComPortsFoundThenEthernetAndChoosesTheSavedOne) {
  device.AcceptOnly({1, 3});
  // Chosen is an index into Entries, not a port number: COM 3 is the second entry, hence 1 below.
  SlaceDlg().PortNo = 3;
  NetPort = 0;  // any free port will do for the probe
  const PortList list = ProbePorts();
  ASSERT_EQ(list.Entries.size(), 3u);
  EXPECT_EQ(list.Entries[0].Text, "      COM  1      ");
  EXPECT_EQ(list.Entries[1].Text, "      COM  3      ");
  EXPECT_EQ(list.Entries[2].Text, "      Ethernet      ");
  EXPECT_EQ(list.Entries[2].Number, EthernetPortNo);
  EXPECT_EQ(list.Chosen, 1);
  EXPECT_FALSE(device.IsOpen()) << "each probed port is closed again";
  EXPECT_FALSE(NetIsOpen());

  // The returned name has lost the padding that the list entry carries.
  EXPECT_EQ(ChoosePort(list, list.Chosen), "COM  3");
  EXPECT_EQ(SlaceDlg().PortNo, 3);
  // The default of 0 would come back here if the choice had not been stored.
  EXPECT_EQ(ReadSetting("Base", "COM_Port", 0), 3);
}

TEST_F(StartupTest, OnlyTheNetworkFoundMakesEthernetThePort) {
  device.AcceptOnly({});
  // COM 1 is saved but not accepted, so the choice falls to the only entry left, and choosing it
  // overwrites the saved number.
  SlaceDlg().PortNo = 1;
  NetPort = 0;
  const PortList list = ProbePorts();
  ASSERT_EQ(list.Entries.size(), 1u);
  EXPECT_EQ(list.Chosen, 0);
  EXPECT_EQ(ChoosePort(list, list.Chosen), "Ethernet");
  EXPECT_EQ(SlaceDlg().PortNo, EthernetPortNo);
  EXPECT_EQ(ReadSetting("Base", "COM_Port", 0), EthernetPortNo);
}

// Port 9 is in neither entry, so the choice is index 0, which is COM 2 because Ethernet comes
// last.
TEST_F(StartupTest, SavedPortThatIsGoneGivesTheFirstPortFound) {
  device.AcceptOnly({2});
  SlaceDlg().PortNo = 9;
  NetPort = 0;
  const PortList list = ProbePorts();
  ASSERT_EQ(list.Entries.size(), 2u);
  EXPECT_EQ(list.Chosen, 0);
  EXPECT_EQ(ChoosePort(list, list.Chosen), "COM  2");
}

}  // namespace
}  // namespace scale
