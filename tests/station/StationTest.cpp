#include "station/Station.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <optional>

#include "base/Clock.h"
#include "base/Settings.h"
#include "engine/EngineReset.h"
#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "engine/network/Discovery.h"
#include "links/NetLink.h"
#include "links/SerialLink.h"
#include "support/EngineState.h"
#include "support/FakeSerialDevice.h"
#include "support/FreePort.h"
#include "support/RecordingFrontEnd.h"
#include "support/Station.h"
#include "support/WaitFor.h"

namespace scale {
namespace {

using testing::ChildProcess;
using testing::FakeSerialDevice;
using testing::RecordingFrontEnd;
using testing::WaitFor;
using namespace std::chrono_literals;

// A station on a fake serial device with its settings in a folder of its
// own; the network link binds a port of the system's choice. The front end
// carries out its effects only when the test releases them, as the window
// does when its event loop comes round.
class StationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngine();
    SetSettingsFileName(dir.File("scale-display.ini"));
    Save("IP_Port", 0);  // a port of the system's choice
    DriveClock(1000);
  }
  void TearDown() override {
    station.reset();
    ResetEngine();
    ReleaseClock();
  }
  Station& Started() {
    station.emplace(frontEnd);
    station->Start();
    SetBroadcastAddress(0x7F000001);  // a search goes to loopback
    return *station;
  }
  void Save(const std::string& key, int32_t value) { WriteSetting("Base", key, value); }
  void WaitForFirstPass() { ASSERT_TRUE(WaitFor([] { return !FirstPass; })); }

  testing::TempDir dir;
  FakeSerialDevice device;
  RecordingFrontEnd frontEnd{RecordingFrontEnd::Effects::Held};
  std::optional<Station> station;
};

TEST_F(StationTest, StartChoosesTheSavedPortOrKeepsAMissingOneForTheFirstTickToTry) {
  struct Case {
    const char* name;
    std::vector<uint8_t> ports;      // COM ports that open
    std::optional<int32_t> saved;    // COM_Port, if the file holds one
    std::vector<std::string> texts;  // the port list
    std::string shown;               // Panel_COM
    uint8_t portNo;
    std::optional<int32_t> written;  // COM_Port afterwards
  };
  const std::string com1 = "      COM  1      ", com2 = "      COM  2      ",
                    com3 = "      COM  3      ", ethernet = "      Ethernet      ";
  const Case cases[] = {
      {"saved port found", {1, 3}, 3, {com1, com3, ethernet}, "COM  3", 3, 3},
      {"nothing saved, no COM port", {}, std::nullopt, {ethernet}, "Ethernet", 5, 5},
      {"nothing saved, COM1 gone", {2}, std::nullopt, {com2, ethernet}, "COM  2", 2, 2},
      {"low 8 bits of 257", {1}, 257, {com1, ethernet}, "COM  1", 1, 1},
      // An adapter unplugged at start: the user's choice is kept.
      {"saved port gone, others found", {2}, 9, {com2, ethernet}, "COM  9", 9, 9},
      {"saved port gone, only the network", {}, 7, {ethernet}, "COM  7", 7, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetEngine();
    std::remove(dir.File("scale-display.ini").c_str());
    if (c.saved) Save("COM_Port", *c.saved);
    Save("IP_Port", 0);  // any free port will do for the probe
    device.AcceptOnly(c.ports);
    station.reset();
    Station& started = Started();
    std::vector<std::string> texts;
    for (const PortEntry& entry : started.Ports().Entries) texts.push_back(entry.Text);
    EXPECT_EQ(texts, c.texts);
    EXPECT_EQ(started.PortText(), c.shown);
    EXPECT_EQ(SlaceDlg().PortNo, c.portNo);
    EXPECT_EQ(ReadSetting("Base", "COM_Port", -1), c.written.value_or(-1));
    EXPECT_TRUE(SlaceDlg().UseSavedProtocol) << "the first tick connects";
  }
}

TEST_F(StationTest, WithNothingFoundTheListIsUnavailableAndTheFirstTickDoesNotConnect) {
#ifdef __SANITIZE_ADDRESS__
  // The address build checks object types too (UBSan), and that check opens
  // a pipe for a type it has not seen yet: with no descriptor left it
  // reports a sound object as broken, and GCC's runtime offers no way to
  // suppress that report.
  GTEST_SKIP() << "UBSan's type check needs the descriptors this test takes away";
#endif
  device.AcceptOnly({});
  // No descriptor left for the UDP socket: the network link cannot open.
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit saved = limit;
  limit.rlim_cur = 3;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  Station& started = Started();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_FALSE(started.PortFound());
  EXPECT_EQ(started.PortText(), "Недоступно");
  started.Tick();
  EXPECT_FALSE(started.Connected());
  EXPECT_TRUE(device.Opens().empty());
}

TEST_F(StationTest, FirstTickConnectsOnceAndTakesASavedProtocolTwoAsConfirmed) {
  Save("COM_Port", 7);
  Save("COM_Protocol", 2);
  Station& started = Started();
  frontEnd.Clear();
  started.Tick();
  EXPECT_TRUE(started.Connected());
  EXPECT_EQ(Protocol, 2);
  EXPECT_TRUE(HoldProtocol);
  frontEnd.Release();
  EXPECT_EQ(frontEnd.CallsStartingWith("ShowConnection="), std::vector<std::string>{"ShowConnection=1"});
  WaitForFirstPass();
  started.Tick();  // later ticks only cycle
  frontEnd.Release();
  EXPECT_EQ(frontEnd.CallsStartingWith("ShowConnection=").size(), 1u);
}

TEST_F(StationTest, StartTrayAsksForTheNotificationAreaAtTheAutomaticConnectionOnly) {
  Save("COM_Port", 7);
  Save("Start_Tray", 1);
  device.RefuseOpens(true);  // also after a failed connection
  Station& started = Started();
  EXPECT_TRUE(started.Tick());
  EXPECT_FALSE(started.Connected());
  EXPECT_FALSE(started.Tick());
}

TEST_F(StationTest, UserActingBeforeTheFirstTickCancelsTheAutomaticConnection) {
  Save("COM_Port", 7);
  Station& started = Started();
  started.CancelAutomaticConnection();
  const size_t opens = device.Opens().size();
  EXPECT_FALSE(started.Tick());
  EXPECT_FALSE(started.Connected());
  EXPECT_EQ(device.Opens().size(), opens) << "the tick only asks the protocol cycle, which has nothing to do";
}

TEST_F(StationTest, PortOfAnAdapterPulledOutIsOpenedAgainAtTheNextTickEvenOnAHeldProtocol) {
  Save("COM_Port", 7);
  Save("COM_Protocol", 2);
  Station& started = Started();
  started.Tick();
  ASSERT_TRUE(HoldProtocol);
  WaitForFirstPass();
  const size_t opens = device.Opens().size();
  device.Unplug(true);
  ASSERT_TRUE(WaitFor([] { return !ComIsOpen(); })) << "the vanished device is let go";
  device.Unplug(false);
  TimerRestart(ProtocolTimer);  // as the silence step of a held protocol 2 keeps doing
  started.Tick();
  EXPECT_EQ(device.Opens().size(), opens + 1);
  EXPECT_TRUE(ComIsOpen());
  EXPECT_EQ(Protocol, 3) << "the cycle goes on; a protocol 2 frame brings it back at once";
}

TEST_F(StationTest, ConnectButtonSwitchesOnAndOffAndTheWindowFollows) {
  Save("COM_Port", 7);
  Station& started = Started();
  frontEnd.Clear();
  started.ToggleConnection();
  ASSERT_TRUE(started.Connected());
  frontEnd.Release();
  EXPECT_EQ(frontEnd.CallsStartingWith("ShowConnection="), std::vector<std::string>{"ShowConnection=1"});
  EXPECT_EQ(frontEnd.CallsStartingWith("ShowNetControls="), std::vector<std::string>{"ShowNetControls=1"});
  EXPECT_FALSE(SlaceDlg().UseSavedProtocol);
  WaitForFirstPass();

  frontEnd.Clear();
  started.ToggleConnection();
  EXPECT_FALSE(started.Connected());
  frontEnd.Release();
  // No scale answered: the panel is blank already.
  EXPECT_EQ(CaptionCopy(Control::Panel_Scale), "");
  EXPECT_EQ(frontEnd.Calls(), (std::vector<std::string>{"ShowConnection=0", "Label_Zero=", "Label_Net=",
                                                        "ShowScaleButtons=0", "ShowNetControls=0"}));
  EXPECT_FALSE(device.IsOpen());
}

TEST_F(StationTest, RefusedPortLeavesTheConnectionOffWithOneMessage) {
  Save("COM_Port", 7);
  device.RefuseOpens(true);
  Station& started = Started();
  frontEnd.Clear();
  started.ToggleConnection();
  EXPECT_FALSE(started.Connected());
  frontEnd.Release();
  const auto messages = frontEnd.CallsStartingWith(
      "ShowMessage=Нет соединения: Порт не существует или занят другим приложением [");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("Устройство /dev/ttyUSB1 не найдено"), std::string::npos)
      << "the cause, with the device of COM7: " << messages[0];
  EXPECT_EQ(frontEnd.CallsStartingWith("ShowConnection="), std::vector<std::string>{"ShowConnection=0"});
}

TEST_F(StationTest, PanelSettingsAreKeptInTheFieldsAndTheSettingsFile) {
  Station& started = Started();
  started.SetEmulKey(3);
  started.SetPopupWanted(true);
  EXPECT_EQ(SlaceDlg().EmulKey, 3);
  EXPECT_EQ(SlaceDlg().EDisplayOn, 1);
  EXPECT_EQ(ReadSetting("Base", "Emul_Key", -1), 3);
  EXPECT_EQ(ReadSetting("Base", "EDisplay_On", -1), 1);
  started.SetPopupWanted(false);
  EXPECT_EQ(ReadSetting("Base", "EDisplay_On", -1), 0);
  started.Zero();
  EXPECT_EQ(SlaceDlg().Command, 14);
  started.Tare();
  EXPECT_EQ(SlaceDlg().Command, 13);
}

// The registrar of the last run answers the discovery of the first tick at
// once, long before a window's event loop carries out the effects of the
// switch-on: its answer still finds the scale list on screen, so the
// registrar is chosen again and polled.
TEST_F(StationTest, SavedRegistrarAnsweringAtOnceIsChosenAgainBeforeTheFrontEndCatchesUp) {
  ReleaseClock();  // the registrar's polls are paced by the real clock
  const std::string port = std::to_string(testing::FreeUdpPort());
  ChildProcess registrar(
      testing::SimCommand({"--registrar", "--bind", "127.0.0.2", "--port", port, "--verbose"}));
  ASSERT_EQ(registrar.ReadLine(5s), "127.0.0.2:" + port) << registrar.Stderr();
  constexpr int32_t Registrar = 0x7F000002;
  device.AcceptOnly({});
  Save("COM_Port", EthernetPortNo);
  Save("IP_Port", std::stoi(port));
  Save("IP_Addr", Registrar);
  Station& started = Started();
  SetBroadcastAddress(static_cast<uint32_t>(Registrar));
  started.Tick();
  EXPECT_TRUE(WaitFor([&] { return registrar.Stderr().find("poll 0xA1") != std::string::npos; },
                      5s, 20ms))
      << "the registrar is never polled:\n" << registrar.Stderr();
  EXPECT_FALSE(ChosenScaleAwaited()) << "found again, so the search stops";
  EXPECT_EQ(ReadSetting("Base", "IP_Addr", 0), Registrar);
  frontEnd.Release();
  EXPECT_EQ(frontEnd.CallsStartingWith("SetScaleList="),
            std::vector<std::string>{"SetScaleList=127 . 000 . 000 . 002  - Reg"});
  EXPECT_EQ(frontEnd.CallsStartingWith("SpeedButton_PRT="),
            std::vector<std::string>{"SpeedButton_PRT=127 . 000 . 000 . 002  - Reg"});
}

TEST_F(StationTest, StopEndsTheThreadAndClosesEveryLink) {
  Save("COM_Port", 7);
  Station& started = Started();
  started.Tick();
  ASSERT_TRUE(started.Connected());
  WaitForFirstPass();
  ASSERT_TRUE(NetOpen());
  started.Stop();
  EXPECT_FALSE(SlaceDlg().Connected);
  EXPECT_FALSE(SlaceDlg().ExchangeThread);
  EXPECT_FALSE(device.IsOpen());
  EXPECT_FALSE(NetIsOpen());
  EXPECT_FALSE(TcpIsOpen());
}

}  // namespace
}  // namespace scale
