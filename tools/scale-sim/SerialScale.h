#pragma once
#include <cstdint>
#include <optional>

#include "tools/scale-sim/ScaleState.h"
#include "tools/scale-sim/SerialEndpoint.h"
#include "tools/scale-sim/SimMode.h"

namespace scale::sim {

// A serial scale of one of the four protocols on its end of the line:
//   1  answers each poll 0x4A with status, unit, weight low, high, sign;
//   2  sends its 55 AA frames by itself every interval;
//   3  answers 'E' with the weight and 'H' with the status and unit code;
//   4  sends a 16-character line and CR LF every interval.
// Under protocols 1 and 3 the bytes 14 (zero) and 13 (tare) act on the scale
// and are answered in place of the poll they replace: under 1 with the usual
// answer, under 3 as the letter polled before them.
class SerialScale : public SimMode {
 public:
  SerialScale(SerialEndpoint endpoint, int protocol, SimClock::duration interval,
              ScaleState& scale);
  ~SerialScale() override;
  SerialScale(const SerialScale&) = delete;
  SerialScale& operator=(const SerialScale&) = delete;

  void AddWaits(std::vector<pollfd>& waits, SimTime now) override;
  void Serve(const pollfd* waits, size_t count, SimTime now) override;
  std::optional<SimTime> Act(SimTime now) override;
  bool Apply(const Step& step, SimTime now) override;

 private:
  void Received(uint8_t byte, SimTime now);
  void Send(const void* bytes, size_t length);

  SerialEndpoint endpoint_;
  int protocol_;
  SimClock::duration interval_;
  ScaleState& scale_;
  bool peerPresent_ = false;  // someone holds the other end open
  SimTime recheckAt_{};       // while nobody does, when to look again
  SimTime nextSend_{};
  uint8_t lastLetter_ = 'E';
};

}  // namespace scale::sim
