/*
 * Plays a serial scale on an open descriptor. AddWaits offers the descriptor for polling, and
 * Serve reads what arrived and passes it byte by byte to Received, which answers under protocols 1
 * and 3. Under 2 and 4, Act sends on a timer instead. Serve also notes whether the other end is
 * open, which decides if Act sends and how soon AddWaits offers the descriptor again.
 */
#include "tools/scale-sim/SerialScale.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "tools/scale-sim/Log.h"
#include "tools/scale-sim/SerialAnswers.h"

namespace scale::sim {

namespace {

constexpr uint8_t PollByte = 0x4A;
constexpr uint8_t ZeroCommand = 14;
constexpr uint8_t TareCommand = 13;
constexpr uint8_t WeightLetter = 'E';
constexpr uint8_t StatusLetter = 'H';

// A pseudo-terminal master reports a hang-up for as long as nobody has the
// slave open; it is looked at again this often instead of spinning on it.
constexpr auto HangupRecheck = std::chrono::milliseconds(50);

}  // namespace

SerialScale::SerialScale(SerialEndpoint endpoint, int protocol, SimClock::duration interval,
                         ScaleState& scale)
    : endpoint_(std::move(endpoint)), protocol_(protocol), interval_(interval), scale_(scale) {}

// The descriptor is owned from construction on; copying is deleted, so it is closed once.
SerialScale::~SerialScale() { close(endpoint_.fd); }

void SerialScale::AddWaits(std::vector<pollfd>& waits, SimTime now) {
  // At the start recheckAt_ is the clock's epoch, so the first look is not delayed.
  if (!peerPresent_ && now < recheckAt_) return;
  waits.push_back({endpoint_.fd, POLLIN, 0});
}

void SerialScale::Serve(const pollfd* waits, size_t count, SimTime now) {
  if (count == 0) return;
  const short events = waits[0].revents;
  if (events & POLLIN) {
    uint8_t bytes[256];
    const ssize_t got = read(endpoint_.fd, bytes, sizeof bytes);
    // A failed read gives -1 and the loop does not run.
    for (ssize_t i = 0; i < got; ++i) Received(bytes[i], now);
  }
  const bool present = !(events & (POLLHUP | POLLERR));
  if (present != peerPresent_) Note(present ? "line opened" : "line closed");
  peerPresent_ = present;
  if (!present) recheckAt_ = now + HangupRecheck;
}

std::optional<SimTime> SerialScale::Act(SimTime now) {
  std::optional<SimTime> next;
  if (!peerPresent_) next = recheckAt_;
  if (protocol_ != 2 && protocol_ != 4) return next;
  if (now >= nextSend_) {
    if (peerPresent_ && !scale_.Unplugged()) {
      if (protocol_ == 2) {
        const auto frame = TableFrame(scale_);
        Send(frame.data(), frame.size());
      } else {
        const std::string line = LaboratoryLine(scale_, now);
        Send(line.data(), line.size());
      }
    }
    // Keep the pace, but do not burst to catch up after a stall.
    nextSend_ += interval_;
    // With an interval of 200 ms and a send due at 1000, a call at 1050 sets the next to 1200; a
    // call at 1700 finds 1200 already past and sets 1900.
    if (nextSend_ <= now) nextSend_ = now + interval_;
  }
  return next ? std::min(*next, nextSend_) : nextSend_;
}

bool SerialScale::Apply(const Step&, SimTime) { return false; }

void SerialScale::Received(uint8_t byte, SimTime now) {
  if (scale_.Unplugged()) {
    Note("lost 0x%02X: unplugged", byte);
    return;
  }
  Note("received 0x%02X", byte);
  if (protocol_ != 1 && protocol_ != 3) return;
  // Commands act before the answer is built, so the answer already shows the new zero or tare.
  if (byte == ZeroCommand) scale_.Zero();
  if (byte == TareCommand) scale_.Tare();
  const bool command = byte == ZeroCommand || byte == TareCommand;
  if (protocol_ == 1) {
    if (byte != PollByte && !command) return;
    const auto answer = TableAnswer(scale_, now);
    Send(answer.data(), answer.size());
    return;
  }
  if (byte == WeightLetter || byte == StatusLetter) lastLetter_ = byte;
  else if (!command) return;
  // A command leaves lastLetter_ alone: 'H' and then 13 gives a status answer with the tare
  // counted in. Before any letter came, the weight is answered.
  const auto answer = lastLetter_ == WeightLetter ? PlatformWeightAnswer(scale_)
                                                  : PlatformStatusAnswer(scale_, now);
  Send(answer.data(), answer.size());
}

void SerialScale::Send(const void* bytes, size_t length) {
  // The descriptor is non-blocking; whatever does not fit is logged and dropped, not retried.
  const ssize_t sent = write(endpoint_.fd, bytes, length);
  if (sent != static_cast<ssize_t>(length))
    Note("sent %zd of %zu bytes (errno %d)", sent, length, sent < 0 ? errno : 0);
}

}  // namespace scale::sim
