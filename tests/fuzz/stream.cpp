// The TCP stream of a terminal-registrar: the packets gathered from the same
// bytes must not depend on how they were split, and the stream step of the
// network pass must take any bytes.
//
// Input: a count n (mod 16) and n piece sizes, then the stream's bytes. The
// pieces cut the stream in turn, over and over (a size of 0 counts as 1); a
// size with its high bit set also starts a new connection in the stream step.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzSetup.h"
#include "base/Clock.h"
#include "engine/EngineState.h"
#include "engine/Exchange.h"
#include "engine/Timers.h"
#include "engine/network/NetSteps.h"
#include "engine/network/PacketStream.h"
#include "engine/network/Packets.h"
#include "support/RecordingFrontEnd.h"

using namespace scale;

namespace {

using Bytes = std::vector<uint8_t>;

struct Piece {
  size_t At;
  size_t Length;
  bool NewConnection;
};

// Feeds the pieces in order and takes every packet out after each.
std::vector<Bytes> Gather(const uint8_t* bytes, const std::vector<Piece>& pieces) {
  PacketStream stream;
  std::vector<Bytes> packets;
  for (const Piece& piece : pieces) {
    // Each piece in a block of its own, so that reading past it is caught.
    const Bytes copy(bytes + piece.At, bytes + piece.At + piece.Length);
    stream.Append(copy.data(), copy.size());
    while (auto packet = stream.Next()) packets.push_back(std::move(*packet));
  }
  return packets;
}

std::vector<Piece> Cut(size_t size, const uint8_t* sizes, size_t count) {
  std::vector<Piece> pieces;
  for (size_t at = 0, turn = 0; at < size; ++turn) {
    const uint8_t code = count == 0 ? 0 : sizes[turn % count];
    const size_t length = std::min<size_t>(std::max<size_t>(code & 0x7F, 1), size - at);
    pieces.push_back({at, length, (code & 0x80) != 0});
    at += length;
  }
  return pieces;
}

bool SignatureAt(const Bytes& bytes, size_t at) {
  return at + PacketSignature.size() <= bytes.size() &&
         std::equal(PacketSignature.begin(), PacketSignature.end(), bytes.begin() + at);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::PrepareEngine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t count = std::min<size_t>(data[0] % 16, size - 1);
  const uint8_t* sizes = data + 1;
  const uint8_t* stream = data + 1 + count;
  const size_t length = size - 1 - count;

  const std::vector<Bytes> whole = Gather(stream, {{0, length, false}});
  std::vector<Piece> bytewise;
  for (size_t at = 0; at < length; ++at) bytewise.push_back({at, 1, false});
  const std::vector<Piece> pieces = Cut(length, sizes, count);
  FUZZ_REQUIRE(Gather(stream, bytewise) == whole);
  FUZZ_REQUIRE(Gather(stream, pieces) == whole);
  for (const Bytes& packet : whole) {
    // A whole packet of a known kind, with no other packet starting inside it.
    FUZZ_REQUIRE(SignatureAt(packet, 0));
    FUZZ_REQUIRE(packet.size() >= PacketHeaderSize);
    FUZZ_REQUIRE(packet.size() == PacketSize(packet[PacketKindOffset]));
    for (size_t at = 1; at < packet.size(); ++at) FUZZ_REQUIRE(!SignatureAt(packet, at));
  }

  // The network pass's stream step, one receive per piece.
  testing::RecordingFrontEnd frontEnd;
  RemakeEngine();
  DriveClock(1000);
  Engine().NetTimer = TimerNew(500);
  uint32_t connection = 1;
  for (const Piece& piece : pieces) {
    if (piece.NewConnection) ++connection;
    const Bytes copy(stream + piece.At, stream + piece.At + piece.Length);
    NetStreamStep(copy.data(), copy.size(), connection);
    AdvanceClock(100);
  }
  RemakeEngine();
  ReleaseClock();
  return 0;
}
