/*
 * Feeds discovery answers from loopback addresses into the scale table and checks what becomes of
 * them: the list text, ListedCount, the chosen scale and the calls that reach the front end. The
 * fixture opens the network with the list on screen, and each test then plays scales answering one
 * by one. SelectedAddress names the wanted scale before or after it answers, and the tests check
 * when that turns into a selected item, captions and, for a type 2 scale, a TCP stream.
 */
#include "engine/network/Discovery.h"

#include <gtest/gtest.h>

#include "base/Settings.h"
#include "engine/MainWindowFields.h"
#include "engine/PanelState.h"
#include "engine/Publication.h"
#include "links/NetLink.h"
#include "network/Loopback.h"
#include "support/EngineState.h"
#include "support/RecordingFrontEnd.h"

namespace scale {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// The first octet goes into the highest byte, so Ip(127, 0, 0, 3) is 0x7F000003. Each octet is
// widened before the shift, because a promoted int would overflow on 192 << 24.
constexpr uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | d;
}

TEST(ScaleListItem, ShowsTheOctetsAndTheDeviceType) {
  struct Case {
    ScaleEntry scale;
    const char* item;
  };
  // Types 1 and 2 have names, and the other numbers are shown as they are, up to the 16-bit limit.
  // Octets are padded to three digits.
  const Case cases[] = {
      {{Ip(192, 168, 1, 100), 1}, "192 . 168 . 001 . 100  - LBX"},
      {{Ip(10, 0, 0, 5), 7}, "010 . 000 . 000 . 005  - Type 7"},
      {{Ip(127, 0, 0, 3), 2}, "127 . 000 . 000 . 003  - Reg"},
      {{Ip(255, 255, 255, 255), 0}, "255 . 255 . 255 . 255  - Type 0"},
      {{Ip(1, 2, 3, 4), 65535}, "001 . 002 . 003 . 004  - Type 65535"},
  };
  for (const Case& c : cases) EXPECT_EQ(ScaleListItem(c.scale), c.item);
}

class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetNetworkState();
    SetSettingsFileName(settings.File("scale.ini"));
    ShowNetControls(true);  // the list is on screen, as switching on shows it
    // Drops the calls made by ShowNetControls above, so that they do not appear in the exact call
    // list a test compares.
    frontEnd.Clear();
    ASSERT_TRUE(NetOpen());
  }
  void TearDown() override { ResetNetworkState(); }

  // One scale answers and the exchange takes its answer.
  void Answer(uint8_t last, uint16_t deviceType) {
    // The first argument is the last octet: Answer(3, 1) lists 127 . 000 . 000 . 003 as LBX. The
    // list is updated on the test's own thread, so results can be checked on return.
    AnswerDiscovery({{last, deviceType}});
    UpdateScaleList();
  }

  TempDir settings;
  RecordingFrontEnd frontEnd;
};

TEST_F(DiscoveryTest, ScalesAreListedInTheOrderOfTheirAnswers) {
  Answer(3, 1);
  Answer(2, 7);
  EXPECT_EQ(ScaleListCopy(), (std::vector<std::string>{"127 . 000 . 000 . 003  - LBX",
                                                       "127 . 000 . 000 . 002  - Type 7"}));
  EXPECT_EQ(ListedCount, 2);
  // Each new scale sends the whole list again, its items joined by "|", not just the added one.
  EXPECT_EQ(frontEnd.Calls(),
            (std::vector<std::string>{
                "ShowNetControls=1", "SetScaleList=127 . 000 . 000 . 003  - LBX",
                "ShowNetControls=1",
                "SetScaleList=127 . 000 . 000 . 003  - LBX|127 . 000 . 000 . 002  - Type 7"}));
}

TEST_F(DiscoveryTest, SwitchingOffEmptiesTheListAndAnAnswerAfterItRebuildsNothing) {
  Answer(2, 1);
  SlaceDlg().Connected = false;
  ClearScaleList();
  EXPECT_TRUE(ScaleListCopy().empty());
  EXPECT_EQ(ListedCount, 0);
  frontEnd.Clear();
  Answer(3, 2);  // a rebuild still under way on the exchange thread
  EXPECT_TRUE(frontEnd.CallsStartingWith("SetScaleList=").empty());
  EXPECT_EQ(ListedCount, 0);
}

TEST_F(DiscoveryTest, RepeatedAnswerNeitherRebuildsNorChoosesAgain) {
  Answer(2, 1);
  Answer(3, 2);
  // Set after both answers, so nothing has taken this scale yet. It is of type 2, whose stream
  // opens when it is taken, so a closed stream shows that the repeat did not choose it.
  SelectedAddress = LoopbackAddress(3);
  frontEnd.Clear();
  Answer(3, 2);
  Answer(2, 1);
  EXPECT_TRUE(frontEnd.Calls().empty());
  EXPECT_FALSE(TcpIsOpen()) << "the chosen scale's stream is not opened again";
}

TEST_F(DiscoveryTest, ScaleOfTheEarlierRunIsTakenOnceItAnswers) {
  TcpRegistrar registrar(3);
  SelectedAddress = LoopbackAddress(3);  // as IP_Addr gave it at start
  Answer(2, 1);
  // Another scale's answer is not taken in place of the wanted one: the address stays 0 and the
  // selected index -1.
  EXPECT_EQ(ChosenScale().Address, 0u);
  EXPECT_EQ(ScaleListSelectedCopy(), -1);
  EXPECT_FALSE(TcpIsOpen());

  Answer(3, 2);
  EXPECT_EQ(ScaleListSelectedCopy(), 1);
  EXPECT_EQ(CaptionCopy(Control::SpeedButton_PRT), "127 . 000 . 000 . 003  - Reg");
  EXPECT_EQ(CaptionCopy(Control::Panel_Scale), "Нет связи");
  EXPECT_TRUE(registrar.Accept());
}

// The table starts again (a new connection, a new port) and the scales
// answer in another order: the chosen one is taken where it answers now.
TEST_F(DiscoveryTest, ChosenScaleIsSelectedWhereverItAnswersInTheList) {
  // Listens at the scale that is not chosen, to show at the end that no connection reaches it
  // either.
  TcpRegistrar registrar(3);
  Answer(3, 2);
  Answer(2, 1);
  SelectedAddress = LoopbackAddress(2);
  NetClose();
  ASSERT_TRUE(NetOpen());
  frontEnd.Clear();
  Answer(2, 1);
  Answer(3, 2);
  EXPECT_EQ(ScaleListCopy(), (std::vector<std::string>{"127 . 000 . 000 . 002  - LBX",
                                                       "127 . 000 . 000 . 003  - Reg"}));
  // Address 2 answered second before the reopening and first after it, so its index is now 0.
  EXPECT_EQ(ScaleListSelectedCopy(), 0);
  EXPECT_EQ(CaptionCopy(Control::SpeedButton_PRT), "127 . 000 . 000 . 002  - LBX");
  EXPECT_EQ(CaptionCopy(Control::Panel_Scale), "Нет данных");
  EXPECT_FALSE(TcpIsOpen()) << "a printing scale is never polled";
  EXPECT_FALSE(registrar.Accept(200ms));
}

// A hidden list is not rebuilt, yet the table fills and the chosen scale is
// taken all the same.
TEST_F(DiscoveryTest, HiddenListStillFillsTheTableAndTakesTheChosenScale) {
  SlaceDlg().FullScreen = true;
  // Called again because SetUp has already shown the list, before FullScreen was set.
  ShowNetControls(true);  // full-screen mode keeps the list hidden
  frontEnd.Clear();
  SelectedAddress = LoopbackAddress(3);
  Answer(2, 1);
  Answer(3, 1);
  EXPECT_EQ(ScaleCount(), 2);
  EXPECT_EQ(ListedCount, 0);
  EXPECT_TRUE(ScaleListCopy().empty());
  EXPECT_TRUE(frontEnd.CallsStartingWith("SetScaleList").empty());
  EXPECT_TRUE(frontEnd.CallsStartingWith("SelectScaleListItem").empty());
  EXPECT_EQ(CaptionCopy(Control::SpeedButton_PRT), "127 . 000 . 000 . 003  - LBX");
}

TEST_F(DiscoveryTest, EleventhScaleIsNeverListed) {
  // Octets 2 to 12 make eleven answers; the tenth is 11, so 12 is the one left out.
  for (uint8_t last = 2; last <= 12; ++last) Answer(last, 1);
  const auto items = ScaleListCopy();
  ASSERT_EQ(items.size(), 10u);
  EXPECT_EQ(items.back(), "127 . 000 . 000 . 011  - LBX");
  EXPECT_EQ(ListedCount, 10);
}

TEST_F(DiscoveryTest, PortChangeLeavesTheOldListUntilTheNextAnswer) {
  Answer(2, 1);
  Answer(3, 1);
  NetClose();
  ASSERT_TRUE(NetOpen());  // as a port change does: the table is cleared
  EXPECT_EQ(ScaleListCopy().size(), 2u);
  Answer(4, 2);
  // The rebuild replaces both old items, leaving one entry and not three.
  EXPECT_EQ(ScaleListCopy(), std::vector<std::string>{"127 . 000 . 000 . 004  - Reg"});
  EXPECT_EQ(ListedCount, 1);
}

}  // namespace
}  // namespace scale
