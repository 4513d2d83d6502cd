#include "engine/network/Discovery.h"

#include <mutex>
#include <vector>

#include "base/Format.h"
#include "engine/MainWindowFields.h"
#include "engine/Publication.h"
#include "engine/network/ScaleListPanel.h"

namespace scale {

std::atomic<int32_t> ListedCount{0};

namespace {

// Keeps a rebuild and the clearing at switch-off apart. The publication
// lock is taken inside it, never the other way round.
std::mutex listMutex;

std::string DeviceTypeText(int32_t deviceType) {
  if (deviceType == DeviceTypePrinting) return "LBX";
  if (deviceType == DeviceTypeRegistrar) return "Reg";
  return PlainFormat("Type %d", deviceType);
}

}  // namespace

std::string ScaleListItem(const ScaleEntry& scale) {
  const uint32_t a = scale.Address;
  return PlainFormat("%03d . %03d . %03d . %03d  - %s", int(a >> 24), int(a >> 16 & 0xFF),
                     int(a >> 8 & 0xFF), int(a & 0xFF), DeviceTypeText(scale.DeviceType).c_str());
}

void UpdateScaleList() {
  const std::vector<ScaleEntry> table = ScaleTableCopy();
  const auto count = static_cast<int32_t>(table.size());
  if (ListedCount == count) return;

  MainWindowFields& window = SlaceDlg();
  if (window.ScaleListVisible) {
    std::lock_guard lock(listMutex);
    if (!window.Connected) return;
    std::vector<std::string> items;
    for (const ScaleEntry& scale : table) items.push_back(ScaleListItem(scale));
    ShowNetControls(true);
    SetScaleList(items);
    ListedCount = count;
  }

  const auto earlier = static_cast<uint32_t>(window.IpAddr.load());
  if (earlier == 0 || !window.Connected) return;
  for (int32_t slot = 0; slot < count; ++slot) {
    if (table[static_cast<size_t>(slot)].Address != earlier) continue;
    // As if the user had clicked the item; a list that does not hold it
    // (hidden, not rebuilt) selects nothing.
    SelectScaleListItem(slot);
    ListBox_IP_AddrClick(ScaleListSelectedCopy());
    window.IpAddr = 0;
    return;
  }
}

void ClearScaleList() {
  std::lock_guard lock(listMutex);
  SetScaleList({});
  ListedCount = 0;
}

}  // namespace scale
