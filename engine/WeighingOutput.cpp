#include "engine/WeighingOutput.h"

#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "engine/Publication.h"
#include "engine/WeighingRules.h"
#include "engine/network/NetReading.h"
#include "links/NetLink.h"

namespace scale {

namespace {

std::atomic<WeighingOutput*> installed{nullptr};

RecordSource CurrentSource() {
  if (SlaceDlg().PortNo.load() != EthernetPortNo) return {RecordKind::Weight, ""};
  const NetReadingState& net = Engine().Net;
  // A printing scale's, or one of no type known: the registration as it came.
  if (ChosenScale().DeviceType != DeviceTypeRegistrar) return {RecordKind::Registration, net.Record};
  return {net.Tare != 0 ? RecordKind::WeightAndTare : RecordKind::Weight, ""};
}

}  // namespace

void SetWeighingOutput(WeighingOutput* output) { installed.store(output); }

void LogFileName() {
  if (WeighingOutput* output = installed.load()) output->LogFileName();
}

void RecordWeighing(const Reading& shown) {
  WeighingOutput* output = installed.load();
  if (!output) return;
  const PanelState panel = PanelCopy();
  output->RecordWeighing({panel.SpeedButtonPRT, shown, panel.LabelNet, Engine().Rules.Recorded,
                          SlaceDlg().EmulKey.load(), SlaceDlg().KeyPause.load(), CurrentSource()});
  // Writing and typing held the exchange up: that time is no silence of the scale's.
  TimerRestart(Engine().ReadingTimer);
}

}  // namespace scale
