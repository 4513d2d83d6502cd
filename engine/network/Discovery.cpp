#include "engine/network/Discovery.h"

#include <mutex>
#include <vector>

#include "base/Format.h"
#include "engine/MainWindowFields.h"
#include "engine/Publication.h"

namespace scale {

std::atomic<int32_t> ListedCount{0};

namespace {

// Keeps a rebuild and the clearing at switch-off apart. The publication
// lock is taken inside it, never the other way round.
std::mutex listMutex;
// The scales of the list's lines, as last shown.
std::vector<ScaleEntry> listed;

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
  MainWindowFields& window = SlaceDlg();
  if (!window.ScaleListVisible) return;
  std::lock_guard lock(listMutex);
  // Also a table that started again and filled up to the same count: its
  // scales may stand in another order.
  if (table == listed || !window.Connected) return;
  std::vector<std::string> items;
  for (const ScaleEntry& scale : table) items.push_back(ScaleListItem(scale));
  ShowNetControls(true);
  SetScaleList(items);
  listed = table;
  ListedCount = count;
  // The chosen scale stays selected wherever it answered in the list.
  for (int32_t slot = 0; slot < count; ++slot)
    if (table[static_cast<size_t>(slot)].Address == SelectedAddress) SelectScaleListItem(slot);
}

std::optional<ScaleEntry> ListedScale(int32_t index) {
  std::lock_guard lock(listMutex);
  if (index < 0 || index >= static_cast<int32_t>(listed.size())) return std::nullopt;
  return listed[static_cast<size_t>(index)];
}

void ClearScaleList() {
  std::lock_guard lock(listMutex);
  SetScaleList({});
  listed.clear();
  ListedCount = 0;
}

void ForgetScaleList() {
  std::lock_guard lock(listMutex);
  listed.clear();
  ListedCount = 0;
}

bool ChosenScaleAwaited() {
  const MainWindowFields& window = SlaceDlg();
  return window.Connected && window.PortNo == EthernetPortNo && SelectedAddress != 0 &&
         ChosenScale().Address == 0;
}

}  // namespace scale
