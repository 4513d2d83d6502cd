#include "engine/EngineState.h"

#include <memory>

#include "engine/MainWindowFields.h"
#include "links/SerialLink.h"

namespace scale {

EngineState& Engine() {
  static EngineState state;
  return state;
}

void RemakeEngine() {
  ResetMainWindowFields();  // ends the exchange thread first
  ComClose();
  SetComOverrideFolder("");
  RemakeNetLink();
  EngineState& state = Engine();
  // Atomics and locks cannot be assigned: the state is made anew from its
  // initializers, so that no field is left out.
  std::destroy_at(&state);
  std::construct_at(&state);
}

}  // namespace scale
