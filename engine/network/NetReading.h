#pragma once
#include <cstdint>
#include <string>

#include "engine/network/Packets.h"

namespace scale {

// State of the network reading; exchange thread only.
extern float NetWeight;       // last weight count received
extern float NetTare;         // last tare count; 0 = no tare
extern uint8_t NetStatus;     // status byte of the last WeightAnswer
extern std::string NetRecord; // line of the last accepted RegistrationReport
extern int32_t PollToggle;    // picks the code of the next PollRequest

// A registration of the chosen printing scale (from sender, host order):
// shows its weight, builds NetRecord and hands the weighing over. Reports of
// any other sender are ignored.
void HandleRegistrationReport(const RegistrationReport& report, uint32_t sender);
// The registrar's weight: indicators, weight texts, stable-weighing rule.
void HandleWeightAnswer(const WeightAnswer& answer);
// The registrar's tare: NetTare and the caption of Label_Net.
void HandleTareAnswer(const TareAnswer& answer);

// The line of a registration, with its weight text already made.
std::string RegistrationLine(const RegistrationReport& report, const std::string& weightText);

}  // namespace scale
