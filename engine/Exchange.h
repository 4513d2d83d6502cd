#pragma once
#include <atomic>
#include <cstdint>
#include <future>
#include <string>
#include <thread>

#include "engine/Timers.h"

namespace scale {

// Serial protocol in use, 1..4 once the cycle has opened one; 0 before.
extern std::atomic<int32_t> Protocol;
// Protocol 2 confirmed: the cycle stays on it for good.
extern std::atomic<bool> HoldProtocol;
// Set by a starting exchange thread once its timers exist, cleared after its
// first pass.
extern std::atomic<bool> FirstPass;

extern std::atomic<TimerNumber> PollTimer;      // 250 ms
extern std::atomic<TimerNumber> SilenceTimer;   // 20000 ms
extern std::atomic<TimerNumber> NetTimer;       // 500 ms
extern std::atomic<TimerNumber> ProtocolTimer;  // 30000 ms
// ReadingLifetimeMs: how long the reading shown has not been renewed.
extern std::atomic<TimerNumber> ReadingTimer;
// Puts the eight variables above back as at program start; the timer slots
// themselves are TimersReset's.
void ResetProtocolCycle();
// Empties the timer slots and makes the five above, as a starting exchange
// thread does; tests that stand in for the thread make them the same way.
void MakeExchangeTimers();

// The receive buffer shared by the serial and the network pass.
inline constexpr uint32_t RxBufferSize = 1024;
extern uint8_t RxBuffer[RxBufferSize];
extern std::atomic<uint32_t> RxPos;

// The worker that talks to the scale. Created running; the constructor
// returns once the thread has made its timers. Destroying it asks it to stop
// and waits until Execute has returned.
class TExchangeThread {
 public:
  TExchangeThread();
  ~TExchangeThread();
  TExchangeThread(const TExchangeThread&) = delete;
  TExchangeThread& operator=(const TExchangeThread&) = delete;

  void Terminate();
  bool Terminated() const;

 private:
  void Run();
  void Execute();
  void EndAfterFailure(const std::string& what);

  std::atomic<bool> terminated_{false};
  // Kept with the object: the thread may still be inside set_value when the
  // constructor's wait returns.
  std::promise<void> timersMade_;
  std::thread thread_;
};

// Destroys the exchange thread of the main window (waiting for it) and
// starts a new one (user-interface thread).
void ReplaceExchangeThread();

// The protocol cycle (user-interface thread).
void NextProtocol();
// Makes the next pass change the protocol at once; a starting exchange
// thread calls it too, so that its first pass opens one.
void TriggerProtocolChange();
void RestartExchange();

// One pass of the serial exchange, of the network exchange (exchange thread).
void SerialExchange();
void NetExchange();
// Sends the discovery request, reopening the UDP socket when it is closed.
void BroadcastDiscovery();

}  // namespace scale
