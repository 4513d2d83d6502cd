#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLineEdit>
#include <QListWidget>
#include <QToolButton>

#include "engine/MainWindowFields.h"
#include "engine/network/Discovery.h"
#include "links/NetLink.h"
#include "support/FakeSerialDevice.h"
#include "ui/CaptionPanel.h"
#include "ui/ClickLabel.h"
#include "ui/PersonInput.h"
#include "ui/WindowFixture.h"

namespace scale::testing {
namespace {

constexpr uint32_t Loopback(uint8_t last) { return 0x7F000000u | last; }

// A UDP socket holding a port of the system's choice, as another program
// holds the port of the printing scales.
class HeldUdpPort {
 public:
  HeldUdpPort() : socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~HeldUdpPort() { close(socket_); }
  int Port() const { return port_; }

 private:
  int socket_;
  int port_ = 0;
};

// The window on Ethernet (no serial port), connected, with a printing scale
// at 127.0.0.2 and a registrar at 127.0.0.3 in the list.
class ScaleListTest : public WindowFixture {
 protected:
  void ConnectWithTwoScales() {
    device.AcceptOnly({});
    Open();
    ASSERT_EQ(SlaceDlg().PortNo, EthernetPortNo);
    SetBroadcastAddress(Loopback(1));
    Click(Find("Button_Connect"));
    ASSERT_TRUE(SlaceDlg().Connected);
    ASSERT_TRUE(Find("ListBox_IP_Addr")->isVisible());
    LearnScale(Loopback(2), DeviceTypePrinting);
    LearnScale(Loopback(3), DeviceTypeRegistrar);
    UpdateScaleList();
    window->RunPendingEffects();
  }
  void ClickRow(int row) {
    auto* list = Find<QListWidget>("ListBox_IP_Addr");
    Click(list->viewport(), list->visualItemRect(list->item(row)).center());
  }
  std::string Caption(const char* name) const {
    if (auto* panel = window->findChild<CaptionPanel*>(name)) return panel->caption().toStdString();
    return Find<QToolButton>(name)->text().toStdString();
  }
  FakeSerialDevice device;
};

TEST_F(ScaleListTest, ChoosingARegistrarNamesItAndWaitsForItsAnswer) {
  ConnectWithTwoScales();
  auto* list = Find<QListWidget>("ListBox_IP_Addr");
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), "127 . 000 . 000 . 002  - LBX");
  EXPECT_EQ(list->item(1)->text(), "127 . 000 . 000 . 003  - Reg");
  ClickRow(1);
  EXPECT_EQ(Caption("SpeedButton_PRT"), "127 . 000 . 000 . 003  - Reg");
  EXPECT_EQ(Caption("Panel_Scale"), "Нет связи");
  EXPECT_EQ(SelectedAddress, Loopback(3));
  EXPECT_EQ(static_cast<uint32_t>(ReadSetting("Base", "IP_Addr", 0)), Loopback(3));
}

TEST_F(ScaleListTest, PrintingScaleOnAHeldPortShowsTheMessageWithItsCause) {
  HeldUdpPort held;
  WriteSetting("Base", "IP_Port", held.Port());
  ConnectWithTwoScales();
  ASSERT_FALSE(NetPortBound);
  MessageCatcher catcher;
  ClickRow(0);
  ASSERT_EQ(catcher.messages.size(), 1u);
  EXPECT_EQ(catcher.messages[0].caption, "Нет соединения");
  EXPECT_EQ(catcher.messages[0].text, "Порт " + std::to_string(held.Port()) +
                                          " для LBX на этом компьютере не доступен.\n"
                                          "Настройте весы и компьютер на другой порт.");
  EXPECT_NE(catcher.messages[0].detail.find("занят другой программой"), std::string::npos)
      << catcher.messages[0].detail;
  EXPECT_EQ(Caption("Panel_Scale"), "Нет данных");
  EXPECT_EQ(static_cast<uint32_t>(ReadSetting("Base", "IP_Addr", 0)), Loopback(2))
      << "chosen and saved all the same";
}

TEST_F(ScaleListTest, SearchWithThePortEditOpenAsksOnTheOldPortThenCommitsTheNewOne) {
  ConnectWithTwoScales();
  const int oldPort = NetPort;
  Click(Find("Label_UDP_Port"));
  auto* edit = Find<QLineEdit>("Edit_UDP_Port");
  Type(edit, QString::number(oldPort == 5009 ? 5010 : 5009));
  Click(Find("SpeedButton_IP_Addr"));
  EXPECT_FALSE(edit->isEnabled());
  EXPECT_EQ(NetPort, edit->text().toInt());
  EXPECT_EQ(ReadSetting("Base", "IP_Port", 0), edit->text().toInt());
  EXPECT_EQ(ScaleCount(), 0) << "the new socket starts an empty table";
  EXPECT_EQ(Find<QListWidget>("ListBox_IP_Addr")->count(), 2) << "the list stays until the next answer";
}

TEST_F(ScaleListTest, SwitchingOffEmptiesTheListAndHidesTheNetworkControls) {
  ConnectWithTwoScales();
  Click(Find("Button_Connect"));
  EXPECT_EQ(Find<QListWidget>("ListBox_IP_Addr")->count(), 0);
  EXPECT_FALSE(Find("ListBox_IP_Addr")->isVisible());
  EXPECT_FALSE(Find("SpeedButton_IP_Addr")->isVisible());
  EXPECT_EQ(ListedCount, 0);
}

}  // namespace
}  // namespace scale::testing
