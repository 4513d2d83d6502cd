#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/Publication.h"
#include "engine/Timers.h"
#include "engine/WeighingRules.h"
#include "engine/network/NetReading.h"
#include "engine/network/PacketStream.h"
#include "engine/serial/SerialProtocols.h"
#include "links/NetLink.h"

namespace scale {

inline constexpr uint32_t RxBufferSize = 1024;

// The scale list as it was last shown, one scale a line.
struct ListedScales {
  // Keeps a rebuild and the clearing at switch-off apart; the publication's
  // lock is taken inside it, never the other way round.
  std::mutex Mutex;
  std::vector<ScaleEntry> Entries;
};

// Everything the exchange keeps from one pass to the next: the protocol
// cycle, its timers, the receive buffer, the decoders, the rules that hand
// weighings over, the network stream and the copies of what was shown.
// There is one exchange in the process, so one such state; it is made
// whole at start and again by RemakeEngine, never reset field by field.
// Fields shared between the two threads are atomics or under their lock.
struct EngineState {
  // The protocol cycle: the serial protocol in use, 1..4 once the cycle has
  // opened one (0 before); protocol 2 confirmed, so that the cycle stays on
  // it for good; set by a starting exchange thread once its timers exist,
  // cleared after its first pass.
  std::atomic<int32_t> Protocol{0};
  std::atomic<bool> HoldProtocol{false};
  std::atomic<bool> FirstPass{false};

  // The exchange thread's timers, numbers into TimerTable.
  std::atomic<TimerNumber> PollTimer{0};      // 250 ms
  std::atomic<TimerNumber> SilenceTimer{0};   // 20000 ms
  std::atomic<TimerNumber> NetTimer{0};       // 500 ms
  std::atomic<TimerNumber> ProtocolTimer{0};  // 30000 ms
  // ReadingLifetimeMs: how long the reading shown has not been renewed.
  std::atomic<TimerNumber> ReadingTimer{0};
  IntervalTimers TimerTable;

  // The receive buffer shared by the serial and the network pass.
  uint8_t RxBuffer[RxBufferSize]{};
  std::atomic<uint32_t> RxPos{0};

  SerialDecoderState Decoder;  // exchange thread only
  WeighingRuleState Rules;     // exchange thread only
  // Clear at start and after each choice of a network scale, while the load
  // on the scale may be one recorded before. Set by the first reading of an
  // empty scale, so that a load put on after it is recorded; else the next
  // weighing handed over only sets it, and is neither recorded nor typed.
  std::atomic<bool> OutputArmed{false};

  NetReadingState Net;  // exchange thread only
  // The registrar's stream as it came, and the number of the stream it came
  // on (pieces of two streams never join); exchange thread only.
  PacketStream Stream;
  uint32_t StreamConnection = 0;
  // ScaleTable Count at the last rebuild of the scale list; 0 after the
  // exchange on Ethernet is switched off.
  std::atomic<int32_t> ListedCount{0};
  ListedScales Listed;

  PublishedCopies Published;
};

// The one exchange's state.
EngineState& Engine();

// Stops the exchange thread (waiting for it), closes the port and the
// sockets, and makes the main window's fields, the links' state and the
// engine's state anew, as at program start. What is installed (the front
// end, the weighing output, the serial device, the port edit's commit)
// stays installed. User-interface thread; no other thread may use the
// engine meanwhile.
void RemakeEngine();

}  // namespace scale
