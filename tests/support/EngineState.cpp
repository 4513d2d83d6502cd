#include "support/EngineState.h"

#include <stdlib.h>

#include <filesystem>

#include "engine/CurrentReading.h"
#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "engine/Publication.h"
#include "engine/Timers.h"

namespace scale::testing {

void ResetEngineState() {
  MainWindowFields& window = SlaceDlg();
  window.Connected = false;
  window.ExchangeThread.reset();
  window.PortNo = 0;
  window.UseSavedProtocol = false;
  window.FullScreen = false;
  window.LabelOff = false;
  window.IpAddr = 0;
  window.Command = 0;
  window.PollLetter = 0;
  window.EmulKey = 0;
  window.EDisplayOn = 0;
  window.EDisplayTop = 0;
  window.EDisplayLeft = 0;
  window.TrayIconVisible = false;
  window.ScaleListVisible = false;
  Protocol = 0;
  HoldProtocol = false;
  FirstPass = false;
  RxPos = 0;
  TimersReset();
  Reading = CurrentReading{};
  OutputArmed = false;
  ResetPublication();
}

TempDir::TempDir() {
  char pattern[] = "/tmp/scale-test-XXXXXX";
  path_ = mkdtemp(pattern);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

CountingOutput::CountingOutput() { SetWeighingOutput(this); }
CountingOutput::~CountingOutput() { SetWeighingOutput(nullptr); }

void CountingOutput::RecordWeighing() {
  Weighings.push_back({Reading.Recorded, Reading.WeightText, CaptionCopy(Control::Panel_Scale)});
}

}  // namespace scale::testing
