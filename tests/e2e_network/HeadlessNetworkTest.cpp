#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <regex>
#include <thread>

#include "base/IniFile.h"
#include "e2e_network/NetworkScale.h"
#include "e2e_network/PrivateNetwork.h"
#include "support/Station.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

// The display on the display's side, on Ethernet, looking for `ipAddr`.
ChildProcess StartDisplay(const PrivateNetwork& network, const Station& station, int32_t ipAddr,
                          const std::vector<std::string>& extraArgs = {}) {
  station.Set("COM_Port", 5);
  station.Set("IP_Addr", ipAddr);
  std::vector<std::string> argv{station.Executable(), "--headless"};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  return ChildProcess(network.OnDisplaySide(argv), {"LC_ALL=ru_RU.UTF-8"});
}

TEST(HeadlessNetworkTest, PrintingScaleRegistrationsBecomeRecordsOfTheirLine) {
  MAKE_PRIVATE_NETWORK_OR_SKIP(network, {});
  NetworkScale scale(*network, "--printing-scale", "10.77.0.2");
  ASSERT_TRUE(scale.listening) << scale.process.Stderr();
  Station station;
  ChildProcess display = StartDisplay(*network, station, PrivateAddress(2));

  const std::string item = "010 . 077 . 000 . 002  - LBX";
  ASSERT_TRUE(display.WaitForLines({"ListBox_IP_Addr\t" + item, "SpeedButton_PRT\t" + item,
                                    "Panel_Scale\tНет данных"},
                                   8s))
      << display.Stderr();
  // Each registration is recorded, the first after the choice too.
  scale.Steps("operator 2\nplu 45\nprice 100\nweight 1.5\nregister");
  ASSERT_TRUE(display.WaitForLine("Panel_Scale\t1,500 kg", 5s)) << display.Stderr();
  scale.Steps("weight 2.25\nregister");
  ASSERT_TRUE(display.WaitForLine("Panel_Scale\t2,250 kg", 5s)) << display.Stderr();
  EXPECT_EQ(display.Stop(SIGTERM, 5s), 0);

  IniFile log(station.LogFile());
  EXPECT_EQ(log.Read(item, "Count"), "2");
  const std::regex first(
      R"(> \d\d/\d\d/\d\d \d\d:\d\d:\d\d   OP=002  N=000001  PLU=00000045  RUB=150\.00  Vezom=1,500 kg)");
  const std::regex second(
      R"(> \d\d/\d\d/\d\d \d\d:\d\d:\d\d   OP=002  N=000002  PLU=00000045  RUB=225\.00  Vezom=2,250 kg)");
  EXPECT_TRUE(std::regex_match(log.Read(item, "000001"), first)) << log.Read(item, "000001");
  EXPECT_TRUE(std::regex_match(log.Read(item, "000002"), second)) << log.Read(item, "000002");
}

TEST(HeadlessNetworkTest, RegistrarIsPolledAndItsStableWeightRecordedWithItsTare) {
  MAKE_PRIVATE_NETWORK_OR_SKIP(network, {});
  NetworkScale scale(*network, "--registrar", "10.77.0.2");
  ASSERT_TRUE(scale.listening) << scale.process.Stderr();
  Station station;
  ChildProcess display = StartDisplay(*network, station, PrivateAddress(2));

  const std::string item = "010 . 077 . 000 . 002  - Reg";
  ASSERT_TRUE(display.WaitForLines({"SpeedButton_PRT\t" + item, "Panel_Scale\t0,000 kg"}, 8s))
      << display.Stderr();
  // The registrar was seen empty: its first load is recorded.
  scale.Steps("weight 0.5");
  ASSERT_TRUE(display.WaitForLine("Panel_Scale\t0,500 kg", 5s));
  scale.Steps("tare");
  // The net weight drops to zero (a new line, not the one before the load)
  // and the tare shows, in whichever order their answers come.
  ASSERT_TRUE(display.WaitForLine("Panel_Scale\t0,000 kg", 5s));
  ASSERT_TRUE(display.WaitForLines({"Label_Net\tTare   0,500 kg"}, 5s));
  scale.Steps("weight 2.0");
  ASSERT_TRUE(display.WaitForLine("Panel_Scale\t1,500 kg", 5s));
  EXPECT_EQ(display.Stop(SIGTERM, 5s), 0);

  IniFile log(station.LogFile());
  EXPECT_EQ(log.Read(item, "Count"), "2");
  const std::regex gross(R"(>  .+   Vezom   0,500 kg)");
  const std::regex net(R"(>  .+   Vezom   1,500 kg  \t  Tare   0,500 kg)");
  EXPECT_TRUE(std::regex_match(log.Read(item, "000001"), gross)) << log.Read(item, "000001");
  EXPECT_TRUE(std::regex_match(log.Read(item, "000002"), net)) << log.Read(item, "000002");
}

TEST(HeadlessNetworkTest, ScalesAreListedInTheOrderOfTheirFirstAnswers) {
  MAKE_PRIVATE_NETWORK_OR_SKIP(network, {"10.77.0.3"});
  NetworkScale first(*network, "--registrar", "10.77.0.3");
  ASSERT_TRUE(first.listening) << first.process.Stderr();
  Station station;
  // A scale of an earlier run that never answers keeps the discovery going,
  // here every 700 ms.
  ChildProcess display = StartDisplay(*network, station, PrivateAddress(9), {"--tick-ms", "700"});
  ASSERT_TRUE(display.WaitForLine("ListBox_IP_Addr\t010 . 077 . 000 . 003  - Reg", 8s))
      << display.Stderr();

  NetworkScale second(*network, "--printing-scale", "10.77.0.2");
  ASSERT_TRUE(second.listening) << second.process.Stderr();
  const std::string firstItem = "ListBox_IP_Addr\t010 . 077 . 000 . 003  - Reg";
  const std::string secondItem = "ListBox_IP_Addr\t010 . 077 . 000 . 002  - LBX";
  ASSERT_TRUE(display.WaitForLine(secondItem, 8s));
  // Later answers of the two change nothing: no further rebuild.
  EXPECT_FALSE(display.WaitForLine(secondItem, 1500ms));
  std::vector<std::string> listed;
  for (const std::string& line : display.Lines())
    if (line.rfind("ListBox_IP_Addr\t", 0) == 0) listed.push_back(line);
  // Two rebuilds: the first scale alone, then both, the first answer first.
  EXPECT_EQ(listed, (std::vector<std::string>{firstItem, firstItem, secondItem}));
  EXPECT_EQ(display.Stop(SIGTERM, 5s), 0);
}

// The chosen scale is awaited until it answers: the panel says there is
// nothing from it, and the other scale on the network is neither polled nor
// taken in its place, whatever slot it answered in.
TEST(HeadlessNetworkTest, ChosenScaleIsAwaitedAndNoOtherScaleTakesItsPlace) {
  MAKE_PRIVATE_NETWORK_OR_SKIP(network, {"10.77.0.3"});
  NetworkScale registrar(*network, "--registrar", "10.77.0.2");
  ASSERT_TRUE(registrar.listening) << registrar.process.Stderr();
  registrar.Steps("weight 1.5");
  Station station;
  ChildProcess display = StartDisplay(*network, station, PrivateAddress(3), {"--tick-ms", "700"});
  ASSERT_TRUE(display.WaitForLines({"ListBox_IP_Addr\t010 . 077 . 000 . 002  - Reg",
                                    "Panel_Scale\tНет данных"},
                                   8s))
      << display.Stderr();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(registrar.process.Stderr().find("poll 0xA1"), std::string::npos) << "polled";

  NetworkScale printing(*network, "--printing-scale", "10.77.0.3");
  ASSERT_TRUE(printing.listening) << printing.process.Stderr();
  const std::string item = "010 . 077 . 000 . 003  - LBX";
  ASSERT_TRUE(display.WaitForLine("SpeedButton_PRT\t" + item, 8s)) << display.Stderr();
  printing.Steps("weight 2.25\nregister");
  ASSERT_TRUE(display.WaitForLine("Panel_Scale\t2,250 kg", 5s)) << display.Stderr();
  EXPECT_EQ(display.Stop(SIGTERM, 5s), 0);
  for (const std::string& line : display.Lines())
    EXPECT_EQ(line.find("1,500 kg"), std::string::npos) << "the registrar's weight shown: " << line;
  EXPECT_EQ(registrar.process.Stderr().find("poll 0xA1"), std::string::npos) << "polled";
  EXPECT_EQ(IniFile(station.LogFile()).Read(item, "Count"), "1");
}

// A registrar that stops answering its polls (its cable pulled, the stream
// still open) is shown as «Нет связи» within a few seconds, never with its
// last weight, and is read again as soon as it answers.
TEST(HeadlessNetworkTest, RegistrarThatStopsAnsweringShowsNoConnectionUntilItAnswersAgain) {
  MAKE_PRIVATE_NETWORK_OR_SKIP(network, {});
  NetworkScale registrar(*network, "--registrar", "10.77.0.2");
  ASSERT_TRUE(registrar.listening) << registrar.process.Stderr();
  registrar.Steps("weight 1.234");
  Station station;
  ChildProcess display = StartDisplay(*network, station, PrivateAddress(2));
  ASSERT_TRUE(display.WaitForLines({"Panel_Scale\t1,234 kg", "Label_Zero\tSTAB"}, 8s))
      << display.Stderr();
  EXPECT_FALSE(display.WaitForLine("Panel_Scale\tНет связи", 4s)) << "a registrar that answers";

  const size_t before = display.Lines().size();
  registrar.Steps("unplug");
  const auto pulled = std::chrono::steady_clock::now();
  ASSERT_TRUE(display.WaitForLine("Panel_Scale\tНет связи", 8s)) << display.Stderr();
  const auto noticed = std::chrono::steady_clock::now() - pulled;
  EXPECT_LE(noticed, 4500ms);
  EXPECT_GE(noticed, 2000ms);
  EXPECT_TRUE(display.WaitForLines({"Label_Zero\t"}, 2s, before)) << "the indicators go off";

  const size_t silent = display.Lines().size();
  registrar.Steps("plug");
  EXPECT_TRUE(display.WaitForLines({"Panel_Scale\t1,234 kg", "Label_Zero\tSTAB"}, 3s, silent))
      << display.Stderr();
  EXPECT_EQ(display.Stop(SIGTERM, 5s), 0);
}

}  // namespace
}  // namespace scale::testing
