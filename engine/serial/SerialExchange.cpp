#include "engine/Exchange.h"
#include "engine/Publication.h"
#include "engine/Timers.h"
#include "engine/WeighingRules.h"
#include "engine/serial/SerialProtocols.h"
#include "links/SerialLink.h"

namespace scale {

namespace {

constexpr uint8_t CarriageReturn = 0x0D;
constexpr uint8_t LineFeed = 0x0A;

void ShowSerialReading(const Reading& reading) {
  EngineState& engine = Engine();
  // Without a weight, the threshold keeps the last valid answer's, and the
  // panel's "- - -" is never recorded or typed.
  engine.Decoder.Shown.reset();
  if (reading.State == ReadingState::Weight) {
    engine.Decoder.Shown = reading;
    engine.Rules.MinWeight = reading.Scale->MinWeight;
  }
  if (reading.State == ReadingState::ScaleText) ShowStateField(reading.StateField);
  PublishReading(reading);
}

// What every protocol does with what its parse made of an answer.
void TakeAnswer(const SerialProtocol& protocol, const SerialAnswer& answer) {
  EngineState& engine = Engine();
  if (answer.Status) ShowStatus(*answer.Status);
  if (answer.ScaleButtons) ShowScaleButtons(*answer.ScaleButtons);
  if (answer.Shown) ShowSerialReading(*answer.Shown);
  TimerRestart(protocol.AliveOnSilenceTimer ? engine.SilenceTimer : engine.PollTimer);
  TimerRestart(engine.ProtocolTimer);
  switch (protocol.Rule) {
    case WeighingRule::Stable:
      if (answer.Status && engine.Decoder.Shown)
        CheckStableWeighing(static_cast<float>(engine.Decoder.Shown->Weight), *answer.Status,
                            *engine.Decoder.Shown);
      break;
    case WeighingRule::Changed:
      if (answer.Shown && engine.Decoder.Shown)
        CheckChangedWeighing(static_cast<float>(engine.Decoder.Shown->Weight), *engine.Decoder.Shown);
      break;
    case WeighingRule::None: break;
  }
}

void ParseAndTake(const SerialProtocol& protocol, std::span<const uint8_t> bytes) {
  const std::optional<SerialAnswer> answer = protocol.Parse(bytes, Engine().Decoder);
  if (!answer) return;
  if (!protocol.AnswerStaysUntilPoll) Engine().RxPos = 0;
  TakeAnswer(protocol, *answer);
}

// Lines end in CR LF; only a line of the protocol's length is read. Any
// line end keeps the protocol and marks the scale as alive.
void LineStep(const SerialProtocol& protocol, uint8_t byte, uint32_t held) {
  EngineState& engine = Engine();
  if (byte != CarriageReturn && byte != LineFeed) return;
  // The CR is stored right behind the line.
  if (byte == CarriageReturn && held == protocol.AnswerSize + 1)
    ParseAndTake(protocol, std::span<const uint8_t>(engine.RxBuffer, protocol.AnswerSize));
  engine.RxPos = 0;
  TimerRestart(engine.ProtocolTimer);
  TimerRestart(engine.PollTimer);
}

}  // namespace

void ShowStateField(const std::string& field) {
  if (CaptionCopy(Control::Label_Zero) != field) SetCaption(Control::Label_Zero, field);
}

void SerialReceiveByte(uint8_t byte) {
  EngineState& engine = Engine();
  uint32_t position = engine.RxPos;
  // A full buffer starts over; the bound is checked here, right before the
  // store, so no value of RxPos can write past the buffer.
  if (position >= RxBufferSize) position = 0;
  engine.RxBuffer[position] = byte;
  engine.RxPos = ++position;
  const std::span<const uint8_t> held(engine.RxBuffer, position);

  // A frame of the table scales that send by themselves comes under any
  // protocol: that scale is on the line.
  if (const auto frame = ParseTableFrame(held, engine.Decoder)) {
    engine.RxPos = 0;
    if (engine.Protocol != TableFrameProtocolNumber) SwitchToTableFrames();
    TakeAnswer(SerialProtocolFor(TableFrameProtocolNumber), *frame);
    return;
  }
  const SerialProtocol* protocol = FindSerialProtocol(engine.Protocol);
  if (!protocol) return;  // the byte waits in the buffer
  if (protocol->Lines)
    LineStep(*protocol, byte, position);
  else if (position == protocol->AnswerSize)
    ParseAndTake(*protocol, held);
}

void SerialPollStep() {
  EngineState& engine = Engine();
  if (engine.FirstPass || !TimerDue(engine.PollTimer) || !TimerDue(engine.SilenceTimer)) return;
  if (const SerialProtocol* protocol = FindSerialProtocol(engine.Protocol)) protocol->WaitStep();
}

void SerialExchange() {
  uint8_t byte = 0;
  if (ComRead(byte)) SerialReceiveByte(byte);
  SerialPollStep();
}

}  // namespace scale
