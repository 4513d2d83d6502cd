#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace scale {

// Switches the exchange on (opening the chosen link and starting the
// exchange thread) or off. A failed switch-on shows "Нет соединения" and
// leaves Connected clear.
void SetConnection(bool on);

// Moves a COM port on to the next serial protocol when the cycle allows it.
void SpeedButton_PRTClick();

// The start-up timer's tick, every 10 s: the automatic connection once
// (connect is called while UseSavedProtocol is set and a port was found),
// afterwards the protocol cycle or the search for the scale of the earlier run.
void Timer_StartComTick(bool portFound, void (*connect)());

// One entry of the port list: its text and the port number it carries.
struct PortEntry {
  std::string Text;
  uint8_t Number;
};

struct PortList {
  std::vector<PortEntry> Entries;
  int Chosen = -1;  // index of the entry of the saved port
};

// Reads the settings of the main window into its fields and NetPort.
void ReadStartupSettings();
// Probes COM ports 1..128, then the network link, and lists what opened.
PortList ProbePorts();
// Makes the chosen entry the port (PortNo, COM_Port); the port's text.
std::string ChoosePort(const PortList& list, int index);

}  // namespace scale
