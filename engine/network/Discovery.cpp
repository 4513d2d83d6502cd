#include "engine/network/Discovery.h"

#include <mutex>
#include <vector>

#include "base/Format.h"
#include "engine/EngineState.h"
#include "engine/MainWindowFields.h"
#include "engine/Publication.h"
#include "links/NetLink.h"

namespace scale {

namespace {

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
  EngineState& engine = Engine();
  const std::vector<ScaleEntry> table = ScaleTableCopy();
  const auto count = static_cast<int32_t>(table.size());
  MainWindowFields& window = SlaceDlg();
  if (!window.ScaleListVisible) return;
  std::lock_guard lock(engine.Listed.Mutex);
  // Also a table that started again and filled up to the same count: its
  // scales may stand in another order.
  if (table == engine.Listed.Entries || !window.Connected) return;
  std::vector<std::string> items;
  for (const ScaleEntry& scale : table) items.push_back(ScaleListItem(scale));
  ShowNetControls(true);
  SetScaleList(items);
  engine.Listed.Entries = table;
  engine.ListedCount = count;
  // The chosen scale stays selected wherever it answered in the list.
  for (int32_t slot = 0; slot < count; ++slot)
    if (table[static_cast<size_t>(slot)].Address == NetLink().SelectedAddress) SelectScaleListItem(slot);
}

std::optional<ScaleEntry> ListedScale(int32_t index) {
  EngineState& engine = Engine();
  std::lock_guard lock(engine.Listed.Mutex);
  if (index < 0 || index >= static_cast<int32_t>(engine.Listed.Entries.size())) return std::nullopt;
  return engine.Listed.Entries[static_cast<size_t>(index)];
}

void ClearScaleList() {
  EngineState& engine = Engine();
  std::lock_guard lock(engine.Listed.Mutex);
  SetScaleList({});
  engine.Listed.Entries.clear();
  engine.ListedCount = 0;
}

bool ChosenScaleAwaited() {
  const MainWindowFields& window = SlaceDlg();
  return window.Connected && window.PortNo == EthernetPortNo && NetLink().SelectedAddress != 0 &&
         ChosenScale().Address == 0;
}

}  // namespace scale
