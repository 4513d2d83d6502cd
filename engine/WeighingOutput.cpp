#include "engine/WeighingOutput.h"

#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "engine/Publication.h"
#include "engine/WeighingRules.h"
#include "engine/network/NetReading.h"
#include "links/NetLink.h"

namespace scale {

std::atomic<bool> OutputArmed{false};

namespace {

std::atomic<WeighingOutput*> installed{nullptr};

RecordSource CurrentSource() {
  RecordSource source;
  source.Network = SlaceDlg().PortNo.load() == EthernetPortNo;
  source.DeviceType = ChosenScale().DeviceType;
  source.NetTare = Net.Tare;
  source.NetRecord = Net.Record;
  return source;
}

}  // namespace

void SetWeighingOutput(WeighingOutput* output) { installed.store(output); }

void LogFileName() {
  if (WeighingOutput* output = installed.load()) output->LogFileName();
}

void RecordWeighing() {
  WeighingOutput* output = installed.load();
  if (!output) return;
  const PanelState panel = PanelCopy();
  const Reading shown = ReadingCopy();
  output->RecordWeighing({panel.SpeedButtonPRT, PanelText(shown), panel.LabelNet,
                          KilogramText(shown), Rules.Recorded, SlaceDlg().EmulKey.load(),
                          SlaceDlg().KeyPause.load(), CurrentSource()});
  // Writing and typing held the exchange up: that time is no silence of the scale's.
  TimerRestart(ReadingTimer);
}

}  // namespace scale
