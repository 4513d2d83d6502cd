#include "engine/CurrentReading.h"
#include "engine/Exchange.h"
#include "engine/PanelState.h"
#include "engine/Publication.h"
#include "engine/network/Discovery.h"
#include "engine/network/NetReading.h"
#include "engine/network/PacketStream.h"
#include "engine/network/Packets.h"
#include "links/NetLink.h"

namespace scale {
namespace {

// Exchange thread only.
PacketStream stream;
uint32_t streamConnection = 0;

void HandleDatagram(const uint8_t* bytes, size_t length, uint32_t sender) {
  const auto kind = PacketKind(bytes, length);
  if (kind == KindScaleAnswer) {
    if (ParseScaleAnswer(bytes, length)) UpdateScaleList();
  } else if (kind == KindRegistrationReport) {
    const auto report = ParseRegistrationReport(bytes, length);
    if (report && report->Subkind == RegistrationSubkind) HandleRegistrationReport(*report, sender);
  }
}

// One packet per receive: once the first whole packet is handled, the rest
// of what came with it is dropped.
void HandleStreamBytes(const uint8_t* bytes, size_t length, uint32_t connection) {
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

bool RegistrarChosen() {
  const int32_t chosen = SelectedScale.load();
  return chosen != -1 && ScaleSlot(chosen).DeviceType == DeviceTypeRegistrar;
}

void PollRegistrar() {
  if (!TimerDue(NetTimer) || FirstPass) return;
  TimerRestart(NetTimer);
  if (!RegistrarChosen()) return;
  if (TcpIsOpen()) {
    uint8_t code = KindPollFirst;
    if (++PollToggle != 1) {
      code = KindPollSecond;
      PollToggle = 0;
    }
    const auto request = BuildPollRequest(code);
    TcpSend(request.data(), request.size());
  } else {
    SetCaption(Control::Panel_Scale, "Нет связи");
    SetCaption(Control::Label_Zero, "");
    TcpOpen();
  }
}

}  // namespace

void NetExchange() {
  uint32_t sender = 0;
  const int datagram = NetReceive(RxBuffer, RxBufferSize, sender);
  if (datagram > 0) HandleDatagram(RxBuffer, static_cast<size_t>(datagram), sender);

  uint32_t connection = 0;
  const int received = TcpReceive(RxBuffer, RxBufferSize, &connection);
  if (received > 0) HandleStreamBytes(RxBuffer, static_cast<size_t>(received), connection);

  PollRegistrar();
}

void BroadcastDiscovery() {
  if (!NetIsOpen()) {
    NetClose();
    NetOpen();
  }
  const auto request = BuildDiscoveryRequest();
  NetBroadcast(request.data(), request.size());
}

}  // namespace scale
