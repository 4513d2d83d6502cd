/*
 * Runs the two network scales on top of DiscoveryResponder. Each round AddWaits lists the
 * descriptors and Serve gets the same entries back, so both must agree on their order.
 * PrintingScale sends reports only when a register step arrives, to the endpoints discovery has
 * collected; Registrar also accepts TCP clients and answers the polls in each client's byte
 * stream. While the scale is unplugged, input is still read but nothing is answered.
 */
#include "tools/scale-sim/NetScales.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>

#include "engine/network/Packets.h"
#include "tools/scale-sim/Log.h"

namespace scale::sim {

void PrintingScale::AddWaits(std::vector<pollfd>& waits, SimTime) {
  discovery_.AddWaits(waits);
}

void PrintingScale::Serve(const pollfd* waits, size_t count, SimTime) {
  if (count >= discovery_.WaitCount()) discovery_.Serve(waits, !scale_.Unplugged());
}

bool PrintingScale::Apply(const Step& step, SimTime now) {
  switch (step.kind) {
    case StepKind::Register: Register(now); return true;
    case StepKind::Operator: fields_.operatorNumber = static_cast<uint8_t>(step.number); return true;
    case StepKind::Plu: fields_.plu = static_cast<uint32_t>(step.number); return true;
    case StepKind::Price: fields_.pricePerKg = step.number; return true;
    default: return false;
  }
}

void PrintingScale::Register(SimTime now) {
  if (scale_.Unplugged()) {
    Warn("register: unplugged; nothing sent");
    return;
  }
  if (discovery_.Discoverers().empty()) {
    Warn("register: nobody has discovered this scale yet; nothing sent");
    return;
  }
  const std::time_t wallClock = std::time(nullptr);
  std::tm local{};
  localtime_r(&wallClock, &local);
  // Built once, so every discoverer gets the same number and time.
  const auto packet = BuildRegistrationReport(Registration(scale_, now, fields_, local));
  for (const sockaddr_in& to : discovery_.Discoverers()) {
    if (discovery_.SendTo(to, packet.data(), packet.size()))
      Note("registration %u sent to %s", fields_.number, AddressText(to).c_str());
  }
  // Moves on even if sends failed; the two early returns above leave it as it was.
  ++fields_.number;
}

void Registrar::AddWaits(std::vector<pollfd>& waits, SimTime) {
  discovery_.AddWaits(waits);
  // The listener follows the discovery entries and the clients come last, in the order of
  // clients_. With two discovery sockets the listener is entry 2 and client 0 is entry 3.
  waits.push_back({listener_.Get(), POLLIN, 0});
  for (const Client& client : clients_) waits.push_back({client.socket.Get(), POLLIN, 0});
}

void Registrar::Serve(const pollfd* waits, size_t count, SimTime now) {
  const size_t own = discovery_.WaitCount() + 1 + clients_.size();
  if (count < own) return;
  discovery_.Serve(waits, !scale_.Unplugged());
  const pollfd* clientWaits = waits + discovery_.WaitCount() + 1;
  // Walk backwards so that dropping a client leaves the earlier indices alone.
  for (size_t i = clients_.size(); i-- > 0;) {
    if (!(clientWaits[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    if (!Answer(clients_[i], now)) {
      Note("a client left");
      // Erasing closes the socket, as OwnedFd closes what it holds when it is overwritten or
      // destroyed.
      clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  // Accepted last: a new client has no entry in waits, so it must not be in clients_ during the
  // walk above.
  if (waits[discovery_.WaitCount()].revents & POLLIN) Accept();
}

void Registrar::Accept() {
  sockaddr_in from{};
  socklen_t fromSize = sizeof from;
  OwnedFd socket(accept4(listener_.Get(), reinterpret_cast<sockaddr*>(&from), &fromSize,
                         SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (socket.Get() < 0) return;
  Note("connection from %s", AddressText(from).c_str());
  clients_.push_back(Client{std::move(socket), {}});
}

bool Registrar::Answer(Client& client, SimTime now) {
  uint8_t chunk[512];
  const ssize_t got = recv(client.socket.Get(), chunk, sizeof chunk, 0);
  if (got == 0) return false;
  // Nothing to read yet or an interrupted call keeps the client; other errors drop it.
  if (got < 0) return errno == EAGAIN || errno == EINTR;
  client.pending.insert(client.pending.end(), chunk, chunk + got);

  // Requests may come split or several at once; bytes that start no request
  // are skipped one by one until the stream is in step again.
  size_t at = 0;
  while (client.pending.size() - at >= PollRequestSize) {
    const std::optional<uint8_t> code =
        ParsePollRequest(client.pending.data() + at, client.pending.size() - at);
    if (!code) {
      ++at;
      continue;
    }
    at += PollRequestSize;
    // The request is already consumed, so plugging back in does not bring a late answer.
    if (scale_.Unplugged()) {
      Note("lost a request 0x%02X: unplugged", *code);
      continue;
    }
    Note("poll 0x%02X", *code);
    ssize_t sent;
    if (*code == KindPollFirst) {
      const auto answer = BuildWeightAnswer(RegistrarWeight(scale_, now));
      sent = send(client.socket.Get(), answer.data(), answer.size(), MSG_NOSIGNAL);
    } else {
      const auto answer = BuildTareAnswer(RegistrarTare(scale_));
      sent = send(client.socket.Get(), answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    // With a full send buffer the answer is dropped and the connection kept.
    if (sent < 0 && errno != EAGAIN) return false;
  }
  // Leaves fewer than PollRequestSize bytes, possibly the start of a request that the next recv
  // completes.
  client.pending.erase(client.pending.begin(), client.pending.begin() + static_cast<std::ptrdiff_t>(at));
  return true;
}

}  // namespace scale::sim
