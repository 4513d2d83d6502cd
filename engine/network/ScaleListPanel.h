#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace scale {

// The choice of a scale in the list (selectedIndex -1 = nothing selected):
// makes it the chosen scale, prepares the link for its device type and saves
// its address to IP_Addr.
void ListBox_IP_AddrClick(int32_t selectedIndex);

// The port edit is left with this text: a new port is saved to IP_Port and
// the UDP socket is reopened on it. Disabling the edit is the window's part.
void Edit_UDP_PortExit(const std::string& text);

// The window's commit of its port edit (disable it and call Edit_UDP_PortExit
// with its text); SpeedButton_IP_AddrClick runs it after the discovery.
void SetPortEditCommit(std::function<void()> commit);

}  // namespace scale
