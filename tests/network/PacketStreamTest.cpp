#include "engine/network/PacketStream.h"

#include <gtest/gtest.h>

#include "engine/network/Packets.h"
#include "network/Loopback.h"

namespace scale {
namespace {

using testing::Bytes;
using testing::ToBytes;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Feeds the pieces one by one and notes each packet handed out.
std::vector<Bytes> Feed(PacketStream& stream, const std::vector<Bytes>& pieces) {
  std::vector<Bytes> packets;
  for (const Bytes& piece : pieces) {
    stream.Append(piece.data(), piece.size());
    while (auto packet = stream.Next()) packets.push_back(*packet);
  }
  return packets;
}

TEST(PacketStream, PacketIsHandedOutOnlyOnceAllItsBytesCame) {
  const Bytes weight = ToBytes(BuildWeightAnswer({1234, 1, 1}));
  const Bytes tare = ToBytes(BuildTareAnswer({500, 1}));
  struct Case {
    const char* name;
    std::vector<Bytes> pieces;
    std::vector<Bytes> packets;
  };
  const Case cases[] = {
      {"whole", {weight}, {weight}},
      {"split after the signature", {Bytes(weight.begin(), weight.begin() + 2),
                                     Bytes(weight.begin() + 2, weight.end())}, {weight}},
      {"split in the count", {Bytes(weight.begin(), weight.begin() + 8),
                              Bytes(weight.begin() + 8, weight.end())}, {weight}},
      {"one byte short", {Bytes(tare.begin(), tare.end() - 1)}, {}},
      {"two in one piece", {Concat({weight, tare})}, {weight, tare}},
      {"second one split", {Concat({tare, Bytes(weight.begin(), weight.begin() + 5)}),
                            Bytes(weight.begin() + 5, weight.end())}, {tare, weight}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacketStream stream;
    EXPECT_EQ(Feed(stream, c.pieces), c.packets);
  }
}

TEST(PacketStream, BytesBeforeASignatureAndUnknownKindsAreDropped) {
  const Bytes weight = ToBytes(BuildWeightAnswer({-5, 0, 0}));
  Bytes unknown = ToBytes(BuildWeightAnswer({7, 1, 1}));
  unknown[5] = 0x42;
  struct Case {
    const char* name;
    std::vector<Bytes> pieces;
  };
  const Case cases[] = {
      {"junk before", {Concat({Bytes{0x01, 0xF8, 0x55, 0x00, 0xCE}, weight})}},
      {"signature split across pieces", {Bytes{0x00, 0xF8}, Bytes(weight.begin() + 1, weight.end())}},
      {"unknown kind before", {Concat({unknown, weight})}},
      {"tail of a packet whose start was lost", {Bytes(weight.begin() + 3, weight.end()), weight}},
      {"packet cut short, then a whole one", {Concat({Bytes(weight.begin(), weight.begin() + 6), weight})}},
      {"packet cut short, the next one in pieces",
       {Bytes(weight.begin(), weight.begin() + 7), Bytes(weight.begin(), weight.begin() + 4),
        Bytes(weight.begin() + 4, weight.end())}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacketStream stream;
    EXPECT_EQ(Feed(stream, c.pieces), std::vector<Bytes>{weight});
  }
}

TEST(PacketStream, ClearForgetsAPacketInPieces) {
  const Bytes weight = ToBytes(BuildWeightAnswer({1234, 1, 1}));
  PacketStream stream;
  stream.Append(weight.data(), 7);
  stream.Clear();
  // Without the clear, the rest of the packet would complete the old half.
  EXPECT_TRUE(Feed(stream, {Bytes(weight.begin() + 7, weight.end())}).empty());
  EXPECT_EQ(Feed(stream, {weight}), std::vector<Bytes>{weight});
}

}  // namespace
}  // namespace scale
