/*
 * Resets the engine module by module, ending the exchange thread first because the receive buffer
 * and decoder state cleared afterwards are used by it without a lock.
 */
#include "engine/EngineReset.h"

#include <cstring>

#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "engine/Publication.h"
#include "engine/WeighingOutput.h"
#include "engine/WeighingRules.h"
#include "engine/network/Discovery.h"
#include "engine/network/NetReading.h"
#include "engine/network/NetSteps.h"
#include "engine/network/ScaleListPanel.h"
#include "engine/serial/SerialProtocols.h"
#include "links/NetLink.h"
#include "links/SerialLink.h"

namespace scale {

void ResetEngine() {
  ResetMainWindowFields();
  ComClose();
  SetComOverrideFolder("");
  ResetNetLink();
  // Clears the timer numbers only; TimersReset empties the slots they refer to.
  ResetProtocolCycle();
  TimersReset();
  RxPos = 0;
  std::memset(RxBuffer, 0, sizeof RxBuffer);

  // Assigning a whole fresh value also covers fields added later.
  Rules = {};
  Decoder = {};
  OutputArmed = false;
  ResetPublication();

  Net = {};
  ForgetScaleList();
  ResetNetStream();
  SetPortEditCommit(nullptr);
}

}  // namespace scale
