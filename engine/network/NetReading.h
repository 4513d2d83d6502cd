#pragma once
#include <cstdint>
#include <string>

namespace scale {

// State of the network reading; exchange thread only.
extern float NetWeight;       // last weight count received
extern float NetTare;         // last tare count; 0 = no tare
extern uint8_t NetStatus;     // status byte of the last WeightAnswer
extern std::string NetRecord; // line of the last accepted RegistrationReport
extern int32_t PollToggle;    // picks the code of the next PollRequest

}  // namespace scale
