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
  MainWindowFields& window = SlaceDlg();
  window.Connected = false;
  window.ExchangeThread.reset();
  ComClose();
  SetComOverrideFolder("");
  ResetNetLink();

  window.PortNo = 0;
  window.UseSavedProtocol = false;
  window.FullScreen = false;
  window.LabelOff = false;
  window.IpAddr = 0;
  window.Command = 0;
  window.EmulKey = 0;
  window.KeyPause = DefaultKeyPauseMs;
  window.EDisplayOn = 0;
  window.EDisplayTop = 0;
  window.EDisplayLeft = 0;
  window.TrayIconVisible = false;
  window.ScaleListVisible = false;

  Protocol = 0;
  HoldProtocol = false;
  FirstPass = false;
  PollTimer = 0;
  SilenceTimer = 0;
  NetTimer = 0;
  ProtocolTimer = 0;
  TimersReset();
  RxPos = 0;
  std::memset(RxBuffer, 0, sizeof RxBuffer);

  Rules = {};
  Decoder = {};
  OutputArmed = false;
  ResetPublication();

  Net = {};
  ListedCount = 0;
  ResetNetStream();
  SetPortEditCommit(nullptr);
}

}  // namespace scale
