#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace scale {

// Switches the exchange on (opening the chosen link and starting the
// exchange thread) or off. A failed switch-on shows "Нет соединения" with
// the cause and leaves Connected clear. User-interface thread.
void SetConnection(bool on);

// Moves a COM port on to the next serial protocol when the cycle allows it.
void SpeedButton_PRTClick();

// One entry of the port list: its text and the port number it carries.
struct PortEntry {
  std::string Text;
  uint8_t Number;
};

struct PortList {
  std::vector<PortEntry> Entries;
  int Chosen = -1;  // index of the entry of the saved port; -1 when it was not found
};

// Reads the settings of the main window into its fields and NetPort.
void ReadStartupSettings();
// Probes COM ports 1..128, then the network link, and lists what opened.
// A port saved in the settings that is not found (its adapter unplugged,
// or busy while probed) stays in PortNo with no entry chosen, so that the
// automatic connection tries it and tells why it fails; only without a
// saved port does the first port found stand in, Ethernet when alone.
PortList ProbePorts();
// Makes the chosen entry the port (PortNo, COM_Port); the port's text.
std::string ChoosePort(const PortList& list, int index);
// What Panel_COM shows for a port: "COM  7" or "Ethernet".
std::string PortText(uint8_t port);

}  // namespace scale
