// Each protocol's parse over the input, then the serial pass (SerialExchange:
// a byte from the port, then the poll step) over a fake port, under each of
// the four protocols.
//
// Input: byte 0 picks the protocol (low two bits) and how far the clock moves
// per pass (the rest, in steps of 4 ms); byte 1 says at which of every 64th
// byte the zero or tare button is pressed (bit n for the n-th of them, mod 8);
// the rest is what the scale sends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzSetup.h"
#include "base/Clock.h"
#include "engine/EngineState.h"
#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "engine/Reading.h"
#include "engine/serial/SerialProtocols.h"
#include "links/SerialLink.h"
#include "support/FakeSerialDevice.h"
#include "support/RecordingFrontEnd.h"

using namespace scale;

namespace {

constexpr uint8_t Port = 7;

// As a freshly started exchange thread leaves things, after its first pass.
void Start(int32_t protocol) {
  RemakeEngine();
  DriveClock(1000);
  MakeExchangeTimers();
  TriggerProtocolChange();
  SlaceDlg().PortNo = Port;
  SlaceDlg().Connected = true;
  Engine().Protocol = protocol;
  const SerialProtocol& settings = SerialProtocolFor(protocol);
  ComOpen(Port, settings.Baud, settings.Parity, 8, 1);
  Engine().FirstPass = false;
}

bool IsCommand(uint8_t byte) { return byte == ZeroCommand || byte == TareCommand; }

// What a protocol may send: its polls and the buttons' commands; protocols 2
// and 4 only listen.
bool MaySend(int32_t protocol, uint8_t byte) {
  if (IsCommand(byte)) return protocol == 1 || protocol == 3;
  if (protocol == 1) return byte == TablePoll;
  if (protocol == 3) return byte == WeightPoll || byte == StatusPoll;
  return false;
}

// Each protocol's parse, straight over the start of the input: an answer
// only of its own size, and a weight only within what the answer can count.
void CheckParses(std::span<const uint8_t> bytes) {
  for (int32_t number = 1; number <= 4; ++number) {
    const SerialProtocol& protocol = SerialProtocolFor(number);
    for (size_t length = 0; length <= std::min<size_t>(bytes.size(), LabLineLength + 2); ++length) {
      SerialDecoderState state;
      state.UnitCode = bytes.empty() ? 0 : bytes[0] % 12;
      state.PollLetter = length % 2 ? WeightPoll : StatusPoll;
      const auto answer = protocol.Parse(bytes.first(length), state);
      if (length != protocol.AnswerSize) FUZZ_REQUIRE(!answer);
      if (!answer || !answer->Shown || answer->Shown->State != ReadingState::Weight) continue;
      const Reading& reading = *answer->Shown;
      FUZZ_REQUIRE(reading.Weight >= 0 && reading.Weight <= 65536 * reading.Scale->Factor);
      FUZZ_REQUIRE(ReportedValue(reading).has_value());
      const std::string kilograms = KilogramText(reading);
      FUZZ_REQUIRE(!kilograms.empty() && (kilograms[0] == '-') == reading.Negative);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::PrepareEngine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  CheckParses(std::span<const uint8_t>(data + 2, size - 2));
  const int32_t protocol = (data[0] & 3) + 1;
  const uint32_t step = (data[0] >> 2) * 4u;
  const uint8_t presses = data[1];

  testing::FakeSerialDevice port;
  testing::RecordingFrontEnd frontEnd;
  fuzz::CountingOutput output;
  SetWeighingOutput(&output);
  Start(protocol);

  // Each pass reads one of these bytes; the port never runs dry, so no pass
  // waits for a byte.
  port.Queue(std::vector<uint8_t>(data + 2, data + size));
  size_t pressed = 0;
  for (size_t index = 0; index + 2 < size; ++index) {
    // A press waiting from before must not be lost to a second one.
    if (index % 64 == 0 && (presses >> (index / 64 % 8) & 1) && SlaceDlg().Command == 0) {
      const size_t sentBefore = port.Written().size();
      SlaceDlg().Command = index / 64 % 2 ? TareCommand : ZeroCommand;
      ++pressed;
      // The next byte sent, if any, is the command in place of a poll.
      AdvanceClock(step);
      SerialExchange();
      const std::vector<uint8_t> written = port.Written();
      if (written.size() > sentBefore) FUZZ_REQUIRE(IsCommand(written[sentBefore]));
      continue;
    }
    AdvanceClock(step);
    SerialExchange();
    FUZZ_REQUIRE(Engine().RxPos <= RxBufferSize);
    // Only a frame of protocol 2 moves the pass to another protocol.
    FUZZ_REQUIRE(Engine().Protocol == protocol || Engine().Protocol == 2);
  }

  size_t commands = 0;
  for (const uint8_t byte : port.Written()) {
    FUZZ_REQUIRE(MaySend(protocol, byte));
    if (IsCommand(byte)) ++commands;
  }
  // A press is sent once at most.
  FUZZ_REQUIRE(commands <= pressed);

  SetWeighingOutput(nullptr);
  ComClose();
  ReleaseClock();
  return 0;
}
