#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "links/NetLink.h"

namespace scale {

// The choice of a scale in the list (selectedIndex -1 = nothing selected):
// makes the scale of that line the chosen scale, prepares the link for its
// device type and saves its address to IP_Addr.
void ListBox_IP_AddrClick(int32_t selectedIndex);

// The chosen scale answered the discovery after the table started again
// (at connection, after a new port): the link and the panel are prepared
// for it as at its choice.
void ChosenScaleAnswered();

// The table started again while the display is connected: until the chosen
// scale answers, the panel says there is nothing from it.
void AwaitChosenScale();

// The port edit is left with this text: a new port is saved to IP_Port and
// the UDP socket is reopened on it. Disabling the edit is the window's part.
void Edit_UDP_PortExit(const std::string& text);

// The window's commit of its port edit (disable it and call Edit_UDP_PortExit
// with its text); SpeedButton_IP_AddrClick runs it after the discovery.
void SetPortEditCommit(std::function<void()> commit);

}  // namespace scale
