#pragma once
#include <chrono>

namespace scale {

// The idle waits of the exchange: the pause after a serial read that found
// no byte, the wait on a stream with nothing to take. While somebody waits
// for an exchange thread to end (a protocol change, a switch-off, the end of
// the program), these waits return at once, so that the thread reaches its
// end within a step and the user interface is not held up.
void PauseExchange(std::chrono::milliseconds period);

// Readable while somebody waits for an exchange thread to end: an idle wait
// on descriptors of its own watches it too, to end at once as PauseExchange
// does. -1 when it could not be made.
int HurryDescriptor();

// Held by whoever waits for an exchange thread to end.
class HurryExchange {
 public:
  HurryExchange();
  ~HurryExchange();
  HurryExchange(const HurryExchange&) = delete;
  HurryExchange& operator=(const HurryExchange&) = delete;
};

}  // namespace scale
