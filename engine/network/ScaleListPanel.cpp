#include "engine/network/ScaleListPanel.h"

#include <mutex>
#include <optional>

#include "base/Format.h"
#include "base/SettingKeys.h"
#include "base/Settings.h"
#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "engine/PanelState.h"
#include "engine/Publication.h"
#include "engine/WeighingOutput.h"
#include "engine/network/Discovery.h"
#include "links/LinkFailure.h"

namespace scale {
namespace {

std::mutex commitMutex;
std::function<void()> portEditCommit;

// The link and the panel for the chosen scale: as it answered the discovery
// or, while it has not in this table, as the list showed it.
void TakeChosenScale(const ScaleEntry& shown) {
  TcpClose();
  const ScaleEntry answered = ChosenScale();
  SetCaption(Control::SpeedButton_PRT, ScaleListItem(answered.Address != 0 ? answered : shown));
  ShowStatus(0);
  if (answered.Address == 0) {
    PublishReading(StateReading(ReadingState::NoData));
  } else if (answered.DeviceType == DeviceTypeRegistrar) {
    TcpOpen();
    PublishReading(StateReading(ReadingState::NoLink));
  } else if (answered.DeviceType == DeviceTypePrinting) {
    if (!NetPortBound)
      ShowMessage("Нет соединения",
                  PlainFormat("Порт %d для LBX на этом компьютере не доступен.\n"
                              "Настройте весы и компьютер на другой порт.",
                              NetPort.load()),
                  DescribeLinkFailure(NetPortBindFailure()));
    PublishReading(StateReading(ReadingState::NoData));
  }
}

}  // namespace

void ListBox_IP_AddrClick(int32_t selectedIndex) {
  OutputArmed = false;
  MoveFocusOut();
  const std::optional<ScaleEntry> scale = ListedScale(selectedIndex);
  if (!scale) return;
  SelectedAddress = scale->Address;
  TakeChosenScale(*scale);
  WriteSetting(setting::IpAddr, static_cast<int32_t>(scale->Address));
}

void ChosenScaleAnswered() { TakeChosenScale(ChosenScale()); }

void AwaitChosenScale() {
  if (SelectedAddress == 0 || !SlaceDlg().Connected) return;
  ShowStatus(0);
  PublishReading(StateReading(ReadingState::NoData));
}

void Edit_UDP_PortExit(const std::string& text) {
  // Read as a settings value is: blanks, a sign, digits; no digits give 0.
  const int32_t port = ProfileNumber(text);
  if (port == NetPort) return;
  NetPort = port;
  WriteSetting(setting::IpPort, port);
  // A new socket on the new port; this starts the scale table again.
  NetClose();
  NetOpen();
  AwaitChosenScale();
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
