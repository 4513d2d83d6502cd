#pragma once
#include <cstdint>
#include <string>

#include "engine/network/Packets.h"

namespace scale {

// State of the network reading; exchange thread only.
struct NetReadingState {
  float Weight = 0;        // last weight count received
  float Tare = 0;          // last tare count; 0 = no tare
  uint8_t Status = 0;      // status byte of the last WeightAnswer
  std::string Record;      // line of the last accepted RegistrationReport
  int32_t PollToggle = 0;  // picks the code of the next PollRequest
};

// A registration of the chosen printing scale (from sender, host order):
// shows its weight, builds Net.Record and hands the weighing over. Reports of
// any other sender are ignored.
void HandleRegistrationReport(const RegistrationReport& report, uint32_t sender);
// The registrar's weight: indicators, weight texts, stable-weighing rule.
void HandleWeightAnswer(const WeightAnswer& answer);
// The registrar's tare: NetTare and the caption of Label_Net.
void HandleTareAnswer(const TareAnswer& answer);

// The line of a registration, with its weight text already made.
std::string RegistrationLine(const RegistrationReport& report, const std::string& weightText);

}  // namespace scale
