#include "engine/network/NetReading.h"

#include "base/Format.h"
#include "engine/EngineState.h"
#include "engine/PanelState.h"
#include "engine/Publication.h"
#include "engine/WeighingOutput.h"
#include "engine/WeighingRules.h"
#include "links/NetLink.h"

namespace scale {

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
  EngineState& engine = Engine();
  if (!FromChosenScale(sender)) return;
  engine.Net.Weight = static_cast<float>(report.Weight);
  Reading reading = WeightReading(ThousandthsOfKilogram, engine.Net.Weight * 0.001);
  reading.Registration = true;
  PublishReading(reading);
  engine.Net.Record = RegistrationLine(report, PanelText(reading));
  // Every registration is a weighing of its own, one the operator made at
  // the scale: the first after the choice too.
  engine.Rules.Recorded = false;
  engine.OutputArmed = true;
  RecordWeighing(reading);
}

void HandleWeightAnswer(const WeightAnswer& answer) {
  EngineState& engine = Engine();
  engine.Net.Weight = static_cast<float>(answer.Count);
  engine.Net.Status = 0;
  if (answer.Stable != 0) engine.Net.Status |= StatusStable;
  if (engine.Net.Weight == 0) engine.Net.Status |= StatusZero;
  if (engine.Net.Tare != 0) engine.Net.Status |= StatusTareSet;
  ShowStatus(engine.Net.Status);

  Reading reading = StateReading(ReadingState::NoNumber);
  if (const WeightScale* scale = ScaleOfUnit(answer.Unit)) {
    engine.Rules.MinWeight = scale->MinWeight;
    // In double precision from the count, as the registrar's own display does.
    reading = WeightReading(*scale, engine.Net.Weight * scale->Factor);
  } else {
    engine.Net.Weight = 0;
  }
  PublishReading(reading);
  // The raw count is compared with MinWeight, not the shown value.
  CheckStableWeighing(engine.Net.Weight, engine.Net.Status, reading);
}

void HandleTareAnswer(const TareAnswer& answer) {
  NetReadingState& net = Engine().Net;
  net.Tare = static_cast<float>(answer.Count);
  std::string text;
  // The tare counts in the unit of a weight answer, and reads as one.
  if (const WeightScale* scale = ScaleOfUnit(answer.Unit))
    text = "Tare   " + PanelText(WeightReading(*scale, net.Tare * scale->Factor));
  else
    net.Tare = 0;
  SetCaption(Control::Label_Net, text);
}

}  // namespace scale
