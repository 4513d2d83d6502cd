#include "engine/network/NetReading.h"

#include "base/Format.h"
#include "engine/PanelState.h"
#include "engine/Publication.h"
#include "engine/WeighingOutput.h"
#include "engine/WeighingRules.h"
#include "links/NetLink.h"

namespace scale {

NetReadingState Net;

namespace {

constexpr uint8_t StatusTareSet = StatusNet | StatusTareText;

bool FromChosenScale(uint32_t sender) {
  const uint32_t chosen = ChosenScale().Address;
  return chosen != 0 && chosen == sender;
}

// How a registrar's unit code counts; nullptr for a code that is not valid.
const WeightScale* ScaleOfUnit(uint8_t unit) {
  switch (unit) {
    case 0: return &TenthsOfGram;
    case 1: return &ThousandthsOfKilogram;
    case 2: return &WholeKilograms;  // the count itself
    default: return nullptr;
  }
}

}  // namespace

std::string RegistrationLine(const RegistrationReport& report, const std::string& weightText) {
  const float amount = static_cast<float>(report.Amount * 0.01);
  return PlainFormat(
      "> %02d/%02d/%02d %02d:%02d:%02d   OP=%03d  N=%06lu  PLU=%08lu  RUB=%.02f  Vezom=%s",
      report.Day, report.Month, report.Year, report.Hours, report.Minutes, report.Seconds,
      report.Operator, static_cast<unsigned long>(report.Number),
      static_cast<unsigned long>(report.Plu), static_cast<double>(amount), weightText.c_str());
}

void HandleRegistrationReport(const RegistrationReport& report, uint32_t sender) {
  if (!FromChosenScale(sender)) return;
  Net.Weight = static_cast<float>(report.Weight);
  Reading reading = WeightReading(ThousandthsOfKilogram, Net.Weight * 0.001);
  reading.Registration = true;
  PublishReading(reading);
  Net.Record = RegistrationLine(report, PanelText(reading));
  // Every registration is a weighing of its own, one the operator made at
  // the scale: the first after the choice too.
  Rules.Recorded = false;
  OutputArmed = true;
  RecordWeighing();
}

void HandleWeightAnswer(const WeightAnswer& answer) {
  Net.Weight = static_cast<float>(answer.Count);
  Net.Status = 0;
  if (answer.Stable != 0) Net.Status |= StatusStable;
  if (Net.Weight == 0) Net.Status |= StatusZero;
  if (Net.Tare != 0) Net.Status |= StatusTareSet;
  ShowStatus(Net.Status);

  if (const WeightScale* scale = ScaleOfUnit(answer.Unit)) {
    Rules.MinWeight = scale->MinWeight;
    // In double precision from the count, as the registrar's own display does.
    PublishReading(WeightReading(*scale, Net.Weight * scale->Factor));
  } else {
    Net.Weight = 0;
    PublishReading(StateReading(ReadingState::NoNumber));
  }
  // The raw count is compared with MinWeight, not the shown value.
  CheckStableWeighing(Net.Weight, Net.Status);
}

void HandleTareAnswer(const TareAnswer& answer) {
  Net.Tare = static_cast<float>(answer.Count);
  const double count = Net.Tare;
  std::string text;
  switch (answer.Unit) {
    case 0: text = DisplayFormat("Tare   %.1f g", count * 0.1); break;
    case 1: text = DisplayFormat("Tare   %.3f kg", count * 0.001); break;
    case 2: text = DisplayFormat("Tare   %f kg", count); break;
    default: Net.Tare = 0; break;
  }
  SetCaption(Control::Label_Net, text);
}

}  // namespace scale
