#include "engine/MainWindowFields.h"

#include "engine/Exchange.h"

namespace scale {

MainWindowFields::MainWindowFields() = default;
MainWindowFields::~MainWindowFields() = default;

MainWindowFields& SlaceDlg() {
  static MainWindowFields fields;
  return fields;
}

bool NetControlsVisible(bool show) {
  const MainWindowFields& window = SlaceDlg();
  return show && window.PortNo == EthernetPortNo && !window.FullScreen;
}

}  // namespace scale
