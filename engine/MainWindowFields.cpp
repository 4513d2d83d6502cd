#include "engine/MainWindowFields.h"

#include "engine/Exchange.h"

namespace scale {

MainWindowFields::MainWindowFields() = default;
MainWindowFields::~MainWindowFields() = default;

MainWindowFields& SlaceDlg() {
  static MainWindowFields fields;
  return fields;
}

}  // namespace scale
