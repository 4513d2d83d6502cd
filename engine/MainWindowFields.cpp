#include "engine/MainWindowFields.h"

#include <memory>

#include "engine/Exchange.h"

namespace scale {

MainWindowFields::MainWindowFields() = default;
MainWindowFields::~MainWindowFields() = default;

MainWindowFields& SlaceDlg() {
  static MainWindowFields fields;
  return fields;
}

void ResetMainWindowFields() {
  MainWindowFields& window = SlaceDlg();
  // Cleared first, so that the thread lets its links go on its way out.
  window.Connected = false;
  window.ExchangeThread.reset();
  // Atomics cannot be assigned as a whole: the fields are made anew from
  // their initializers, so that none is left out.
  std::destroy_at(&window);
  std::construct_at(&window);
}

bool NetControlsVisible(bool show) {
  const MainWindowFields& window = SlaceDlg();
  return show && window.PortNo == EthernetPortNo && !window.FullScreen;
}

}  // namespace scale
