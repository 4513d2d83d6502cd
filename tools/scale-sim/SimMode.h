#pragma once
#include <poll.h>

#include <optional>
#include <vector>

#include "tools/scale-sim/Script.h"
#include "tools/scale-sim/SimClock.h"

namespace scale::sim {

// One kind of scale on its wire: what it waits on, what it sends unasked and
// the steps that only it understands. The run loop owns the time and the steps.
class SimMode {
 public:
  virtual ~SimMode() = default;
  // Appends the descriptors to wait on at that time.
  virtual void AddWaits(std::vector<pollfd>& waits, SimTime now) = 0;
  // Handles what poll reported for the descriptors it appended, in order.
  virtual void Serve(const pollfd* waits, size_t count, SimTime now) = 0;
  // Sends what is due unasked; answers when it next wants to be called.
  virtual std::optional<SimTime> Act(SimTime now) = 0;
  // A step of the printing scale (register, operator, plu, price); false
  // when this mode has no use for it.
  virtual bool Apply(const Step& step, SimTime now) = 0;
};

}  // namespace scale::sim
