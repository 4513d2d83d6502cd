#pragma once
#include <netinet/in.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/scale-sim/Discovery.h"
#include "tools/scale-sim/NetAnswers.h"
#include "tools/scale-sim/ScaleState.h"
#include "tools/scale-sim/SimMode.h"

namespace scale::sim {

// A printing scale: found by discovery as device type 1; on each "register"
// step it sends a RegistrationReport to everyone who discovered it.
class PrintingScale : public SimMode {
 public:
  PrintingScale(DiscoveryResponder discovery, ScaleState& scale)
      : discovery_(std::move(discovery)), scale_(scale) {}

  void AddWaits(std::vector<pollfd>& waits, SimTime now) override;
  void Serve(const pollfd* waits, size_t count, SimTime now) override;
  std::optional<SimTime> Act(SimTime) override { return std::nullopt; }
  bool Apply(const Step& step, SimTime now) override;

 private:
  void Register(SimTime now);

  DiscoveryResponder discovery_;
  ScaleState& scale_;
  RegistrationFields fields_;
};

// A terminal-registrar: found by discovery as device type 2; serves TCP on
// the same address and port and answers each PollRequest in its stream:
// 0xA1 with a WeightAnswer, 0xA0 with a TareAnswer.
class Registrar : public SimMode {
 public:
  Registrar(DiscoveryResponder discovery, OwnedFd listener, ScaleState& scale)
      : discovery_(std::move(discovery)), listener_(std::move(listener)), scale_(scale) {}

  void AddWaits(std::vector<pollfd>& waits, SimTime now) override;
  void Serve(const pollfd* waits, size_t count, SimTime now) override;
  std::optional<SimTime> Act(SimTime) override { return std::nullopt; }
  bool Apply(const Step&, SimTime) override { return false; }

 private:
  struct Client {
    OwnedFd socket;
    std::vector<uint8_t> pending;  // bytes of a request not yet complete
  };
  void Accept();
  // False when the client has gone.
  bool Answer(Client& client, SimTime now);

  DiscoveryResponder discovery_;
  OwnedFd listener_;
  ScaleState& scale_;
  std::vector<Client> clients_;
};

}  // namespace scale::sim
