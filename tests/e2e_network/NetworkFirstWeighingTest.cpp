#include <gtest/gtest.h>

#include "e2e_network/NetworkScale.h"
#include "e2e_network/PrivateNetwork.h"
#include "support/Station.h"
#include "support/Weighings.h"
#include "support/XvfbServer.h"

namespace scale::testing {
namespace {

using namespace std::chrono_literals;

// The first weighings after a network scale was chosen: a printing scale's
// registration is one the operator made, the first included; a registrar's
// load put on after the display saw it empty is recorded, one already on
// when it was chosen is not, until the scale was emptied.
TEST(NetworkFirstWeighingTest, TheFirstWeighingAfterAScaleWasChosenIsRecordedAndTyped) {
  REQUIRE_XVFB();
  const struct {
    const char* name;
    const char* kind;
    const char* item;
    const char* shownWhenChosen;
    std::vector<std::pair<const char*, const char*>> steps;  // steps, and the panel they give
  } starts[] = {
      {"printing scale, its first registration", "--printing-scale",
       "010 . 077 . 000 . 002  - LBX", "Нет данных",
       {{"weight 1.234\nregister", "1,234 kg"}}},
      {"registrar chosen empty", "--registrar", "010 . 077 . 000 . 002  - Reg", "0,000 kg",
       {{"weight 1.234", "1,234 kg"}}},
      {"registrar chosen with a load on", "--registrar", "010 . 077 . 000 . 002  - Reg",
       "0,800 kg", {{"weight 0", "0,000 kg"}, {"weight 1.234", "1,234 kg"}}},
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(start.name);
    MAKE_PRIVATE_NETWORK_OR_SKIP(network, {});
    std::string error;
    const auto server = XvfbServer::Start({}, error);
    ASSERT_NE(server, nullptr) << error;
    auto keyboard = KeyRecorderClient::Start(server->Display(), error);
    ASSERT_NE(keyboard, nullptr) << error;
    NetworkScale scale(*network, start.kind, "10.77.0.2");
    ASSERT_TRUE(scale.listening) << scale.process.Stderr();
    if (start.shownWhenChosen == std::string("0,800 kg")) scale.Steps("weight 0.8");

    Station station;
    station.Set("COM_Port", 5);
    station.Set("IP_Addr", PrivateAddress(2));
    station.Set("Emul_Key", 3);
    ChildProcess display(network->OnDisplaySide({station.Executable(), "--headless"}),
                         {"LC_ALL=ru_RU.UTF-8", "DISPLAY=" + server->Display()});
    ASSERT_TRUE(display.WaitForLines({std::string("SpeedButton_PRT\t") + start.item,
                                      std::string("Panel_Scale\t") + start.shownWhenChosen},
                                     10s))
        << display.Stderr();
    for (const auto& [steps, shown] : start.steps) {
      scale.Steps(steps);
      ASSERT_TRUE(display.WaitForLine(std::string("Panel_Scale\t") + shown, 10s)) << display.Stderr();
    }
    // Nothing more comes of a load that was on when the scale was chosen.
    ExpectOneWeighingOf1234(display, *keyboard, station.LogFile(), start.item);
  }
}

}  // namespace
}  // namespace scale::testing
