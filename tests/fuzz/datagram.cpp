// UDP datagrams through the network pass's datagram step: scale answers fill
// the scale table and the list, registrations of the chosen scale become
// weighings.
//
// Input: a flags byte (bit 0 switched on, bit 1 list shown, bit 2 pop-up
// shown, bit 3 output armed), the address of the scale chosen in an earlier
// run (4 bytes), then datagrams, each as its sender (4 bytes), its length (2
// bytes, little-endian) and its bytes. Addresses are moved into 127.0.0.0/8:
// choosing a terminal-registrar opens a TCP connection to it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzSetup.h"
#include "engine/EngineReset.h"
#include "engine/MainWindowFields.h"
#include "engine/Publication.h"
#include "engine/network/NetSteps.h"
#include "engine/network/Packets.h"
#include "links/NetLink.h"
#include "support/RecordingFrontEnd.h"

using namespace scale;

namespace {

uint32_t Read32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
         uint32_t(bytes[3]) << 24;
}

uint32_t Loopback(uint32_t address) { return address == 0 ? 0 : 0x7F000000u | (address & 0xFFFFFFu); }

bool TableHolds(uint32_t address) {
  for (const ScaleEntry& entry : ScaleTableCopy())
    if (entry.Address == address) return true;
  return false;
}

void CheckTable() {
  const std::vector<ScaleEntry> table = ScaleTableCopy();
  FUZZ_REQUIRE(table.size() <= MaxScales);
  FUZZ_REQUIRE(static_cast<int32_t>(table.size()) == ScaleCount());
  std::set<uint32_t> seen;
  for (const ScaleEntry& entry : table) {
    FUZZ_REQUIRE(entry.Address != 0);
    FUZZ_REQUIRE(seen.insert(entry.Address).second);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::PrepareEngine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  testing::RecordingFrontEnd frontEnd;
  fuzz::CountingOutput output;
  ResetEngine();
  SetWeighingOutput(&output);
  MainWindowFields& window = SlaceDlg();
  const uint8_t flags = data[0];
  window.PortNo = EthernetPortNo;
  window.Connected = (flags & 1) != 0;
  window.ScaleListVisible = (flags & 2) != 0;
  window.TrayIconVisible = (flags & 4) != 0;
  window.EDisplayOn = (flags & 4) != 0;
  OutputArmed = (flags & 8) != 0;
  SelectedAddress = Loopback(Read32(data + 1));

  for (size_t at = 5; at + 6 <= size;) {
    const uint32_t sender = Loopback(Read32(data + at));
    const size_t length = std::min<size_t>(data[at + 4] | data[at + 5] << 8, size - at - 6);
    // A block of its own, so that reading past the datagram is caught.
    const std::vector<uint8_t> datagram(data + at + 6, data + at + 6 + length);
    at += 6 + length;

    const bool roomForNew = ScaleCount() < MaxScales;
    const uint32_t chosenAddress = ChosenScale().Address;
    const auto report = ParseRegistrationReport(datagram.data(), datagram.size());
    const bool registration = report && report->Subkind == RegistrationSubkind &&
                              chosenAddress != 0 && sender == chosenAddress;
    const size_t weighingsBefore = output.count;

    NetDatagramStep(datagram.data(), datagram.size(), sender);

    CheckTable();
    // A registration of the chosen scale is one weighing; nothing else is.
    FUZZ_REQUIRE(output.count == weighingsBefore + (registration ? 1 : 0));
    if (ParseScaleAnswer(datagram.data(), datagram.size()) && sender != 0 && roomForNew)
      FUZZ_REQUIRE(TableHolds(sender));
    if (window.Connected && window.ScaleListVisible)
      FUZZ_REQUIRE(ScaleListCopy().size() == static_cast<size_t>(ScaleCount()));
    // The chosen scale is the one of its address, once it has answered.
    const ScaleEntry nowChosen = ChosenScale();
    FUZZ_REQUIRE(nowChosen.Address == 0 || nowChosen.Address == SelectedAddress);
    if (nowChosen.Address != 0) FUZZ_REQUIRE(TableHolds(nowChosen.Address));
  }

  SetWeighingOutput(nullptr);
  ResetEngine();
  return 0;
}
