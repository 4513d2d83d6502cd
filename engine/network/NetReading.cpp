#include "engine/network/NetReading.h"

#include <optional>

#include "base/Format.h"
#include "engine/CurrentReading.h"
#include "engine/PanelState.h"
#include "engine/Publication.h"
#include "engine/WeighingOutput.h"
#include "links/NetLink.h"

namespace scale {

float NetWeight = 0;
float NetTare = 0;
uint8_t NetStatus = 0;
std::string NetRecord;
int32_t PollToggle = 0;

namespace {

constexpr uint8_t StatusTareSet = StatusNet | StatusTareText;

bool FromChosenScale(uint32_t sender) {
  const int32_t chosen = SelectedScale.load();
  if (chosen == -1) return false;
  const uint32_t address = ScaleSlot(chosen).Address;
  return address != 0 && address == sender;
}

// A registrar's weight count in its unit: the panel text, WeightText and the
// threshold of a new weighing; nothing for a unit that is not valid.
struct CountTexts {
  std::string Panel;
  std::string WeightText;
  float MinWeight;
};

std::optional<CountTexts> TextsOfCount(uint8_t unit, double count) {
  switch (unit) {
    case 0: return CountTexts{DisplayFormat("%.1f g", count * 0.1), DisplayFormat("%.4f", count * 0.0001), 1.0f};
    case 1: return CountTexts{DisplayFormat("%.3f kg", count * 0.001), DisplayFormat("%.3f", count * 0.001), 0.005f};
    case 2: return CountTexts{DisplayFormat("%f kg", count), DisplayFormat("%f", count), 1.0f};  // the count itself
    default: return std::nullopt;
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
  NetWeight = static_cast<float>(report.Weight);
  const double kilograms = NetWeight * 0.001;
  const std::string text = DisplayFormat("%.3f kg", kilograms);
  Reading.WeightText = DisplayFormat("%.3f", kilograms);
  PublishText(text);
  NetRecord = RegistrationLine(report, text);
  // Every registration is a weighing of its own.
  Reading.Recorded = false;
  RecordWeighing();
}

void HandleWeightAnswer(const WeightAnswer& answer) {
  NetWeight = static_cast<float>(answer.Count);
  NetStatus = 0;
  if (answer.Stable != 0) NetStatus |= StatusStable;
  if (NetWeight == 0) NetStatus |= StatusZero;
  if (NetTare != 0) NetStatus |= StatusTareSet;
  ShowStatus(NetStatus);

  if (const auto texts = TextsOfCount(answer.Unit, NetWeight)) {
    Reading.MinWeight = texts->MinWeight;
    Reading.WeightText = texts->WeightText;
    PublishText(texts->Panel);
  } else {
    Reading.WeightText = "0";
    NetWeight = 0;
    PublishText("- - -");
  }
  // The raw count is compared with MinWeight, not the shown value.
  CheckStableWeighing(NetWeight, NetStatus);
}

void HandleTareAnswer(const TareAnswer& answer) {
  NetTare = static_cast<float>(answer.Count);
  const double count = NetTare;
  std::string text;
  switch (answer.Unit) {
    case 0: text = DisplayFormat("Tare   %.1f g", count * 0.1); break;
    case 1: text = DisplayFormat("Tare   %.3f kg", count * 0.001); break;
    case 2: text = DisplayFormat("Tare   %f kg", count); break;
    default: NetTare = 0; break;
  }
  SetCaption(Control::Label_Net, text);
}

}  // namespace scale
