#pragma once

namespace scale {

// Puts every piece of process-wide state of the engine and its links back as
// at program start: stops an exchange thread still running (waiting for it),
// closes the port and the sockets, and clears the window fields, the protocol
// cycle, the timers, the receive buffer, the current reading, the published
// texts, the serial and network decoders' state and the scale table. The
// installed front end, weighing output and serial device stay installed.
// User-interface thread; apart from the exchange thread it stops, no thread
// may use the engine meanwhile.
void ResetEngine();

}  // namespace scale
