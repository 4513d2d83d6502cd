#include "engine/network/ScaleListPanel.h"

#include <mutex>
#include <vector>

#include "base/Format.h"
#include "base/SettingKeys.h"
#include "base/Settings.h"
#include "engine/Exchange.h"
#include "engine/PanelState.h"
#include "engine/Publication.h"
#include "engine/WeighingOutput.h"
#include "engine/network/Discovery.h"
#include "links/LinkFailure.h"
#include "links/NetLink.h"

namespace scale {
namespace {

std::mutex commitMutex;
std::function<void()> portEditCommit;

}  // namespace

void ListBox_IP_AddrClick(int32_t selectedIndex) {
  OutputArmed = false;
  MoveFocusOut();
  const std::vector<std::string> items = ScaleListCopy();
  if (selectedIndex < 0 || selectedIndex >= static_cast<int32_t>(items.size())) return;

  TcpClose();
  SelectedScale = selectedIndex;
  SetCaption(Control::SpeedButton_PRT, items[static_cast<size_t>(selectedIndex)]);
  ShowStatus(0);
  const ScaleEntry scale = ScaleSlot(selectedIndex);
  if (scale.DeviceType == DeviceTypeRegistrar) {
    TcpOpen();
    PublishReading(StateReading(ReadingState::NoLink));
  } else if (scale.DeviceType == DeviceTypePrinting) {
    if (!NetPortBound)
      ShowMessage("Нет соединения",
                  PlainFormat("Порт %d для LBX на этом компьютере не доступен.\n"
                              "Настройте весы и компьютер на другой порт.",
                              NetPort.load()),
                  DescribeLinkFailure(NetPortBindFailure()));
    PublishReading(StateReading(ReadingState::NoData));
  }
  WriteSetting(setting::IpAddr, static_cast<int32_t>(scale.Address));
}

void Edit_UDP_PortExit(const std::string& text) {
  // Read as a settings value is: blanks, a sign, digits; no digits give 0.
  const int32_t port = ProfileNumber(text);
  if (port == NetPort) return;
  NetPort = port;
  WriteSetting(setting::IpPort, port);
  // A new socket on the new port; this clears the scale table.
  NetClose();
  NetOpen();
}

void SetPortEditCommit(std::function<void()> commit) {
  std::lock_guard lock(commitMutex);
  portEditCommit = std::move(commit);
}

void SpeedButton_IP_AddrClick() {
  RestartExchange();
  std::function<void()> commit;
  {
    std::lock_guard lock(commitMutex);
    commit = portEditCommit;
  }
  if (commit) commit();
}

}  // namespace scale
