#include "engine/Exchange.h"
#include "engine/MainWindowFields.h"
#include "engine/PanelState.h"
#include "engine/Publication.h"
#include "engine/network/Discovery.h"
#include "engine/network/NetReading.h"
#include "engine/network/NetSteps.h"
#include "engine/network/PacketStream.h"
#include "engine/network/ScaleListPanel.h"
#include "engine/network/Packets.h"
#include "links/NetLink.h"

namespace scale {
namespace {

// Exchange thread only.
PacketStream stream;
uint32_t streamConnection = 0;

bool RegistrarChosen() { return ChosenScale().DeviceType == DeviceTypeRegistrar; }

void ShowNoConnection() {
  PublishReading(StateReading(ReadingState::NoLink));
  SetCaption(Control::Label_Zero, "");
}

}  // namespace

void NetDatagramStep(const uint8_t* bytes, size_t length, uint32_t sender) {
  const auto kind = PacketKind(bytes, length);
  if (kind == KindScaleAnswer) {
    // Only a whole answer: a shorter datagram would give a device type made
    // of stale bytes.
    if (const auto answer = ParseScaleAnswer(bytes, length)) {
      if (LearnScale(sender, answer->DeviceType) && sender == SelectedAddress) ChosenScaleAnswered();
      UpdateScaleList();
    }
  } else if (kind == KindRegistrationReport) {
    const auto report = ParseRegistrationReport(bytes, length);
    if (report && report->Subkind == RegistrationSubkind) HandleRegistrationReport(*report, sender);
  }
}

// One packet per receive: once the first whole packet is handled, the rest
// of what came with it is dropped.
void NetStreamStep(const uint8_t* bytes, size_t length, uint32_t connection) {
  if (connection != streamConnection) {
    stream.Clear();
    streamConnection = connection;
  }
  stream.Append(bytes, length);
  if (const auto packet = stream.Next()) {
    stream.Clear();
    if (const auto weight = ParseWeightAnswer(packet->data(), packet->size()))
      HandleWeightAnswer(*weight);
    else if (const auto tare = ParseTareAnswer(packet->data(), packet->size()))
      HandleTareAnswer(*tare);
  }
  // The next poll waits its full period from the last data.
  TimerRestart(NetTimer);
}

void NetPollStep() {
  if (!TimerDue(NetTimer) || FirstPass) return;
  TimerRestart(NetTimer);
  if (!RegistrarChosen()) return;
  if (TcpIsOpen()) {
    uint8_t code = KindPollFirst;
    if (++Net.PollToggle != 1) {
      code = KindPollSecond;
      Net.PollToggle = 0;
    }
    const auto request = BuildPollRequest(code);
    // A poll that cannot go out (the registrar went away or refuses) starts
    // the stream over; meanwhile the last weight must not stand as if it
    // still came.
    if (TcpSend(request.data(), request.size()) == 0 && SlaceDlg().Connected) ShowNoConnection();
  } else if (SlaceDlg().Connected) {
    // The stream closed by a switch-off is not opened again.
    ShowNoConnection();
    TcpOpen();
  }
}

void ResetNetStream() {
  stream.Clear();
  streamConnection = 0;
}

void NetExchange() {
  uint32_t sender = 0;
  const int datagram = NetReceive(RxBuffer, RxBufferSize, sender);
  if (datagram > 0) NetDatagramStep(RxBuffer, static_cast<size_t>(datagram), sender);

  uint32_t connection = 0;
  const int received = TcpReceive(RxBuffer, RxBufferSize, &connection);
  if (received > 0) NetStreamStep(RxBuffer, static_cast<size_t>(received), connection);

  NetPollStep();
}

void BroadcastDiscovery() {
  if (!NetIsOpen()) {
    NetClose();
    NetOpen();
    AwaitChosenScale();
  }
  const auto request = BuildDiscoveryRequest();
  NetBroadcast(request.data(), request.size());
}

}  // namespace scale
