#include "engine/EngineState.h"
#include "engine/network/PacketStream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/Format.h"
#include "engine/EngineState.h"
#include "engine/PanelState.h"
#include "engine/Publication.h"
#include "engine/network/NetReading.h"
#include "engine/network/NetSteps.h"
#include "engine/network/Packets.h"
#include "network/Loopback.h"
#include "support/RecordingFrontEnd.h"

namespace scale {
namespace {

using testing::Bytes;
using testing::RecordingFrontEnd;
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

Bytes Prefix(const Bytes& bytes, size_t length) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

// The same bytes in pieces of 1 to 20 bytes, sizes drawn from the seed.
std::vector<Bytes> RandomPieces(const Bytes& bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<size_t> sizes(1, 20);
  std::vector<Bytes> pieces;
  for (size_t at = 0; at < bytes.size();) {
    const size_t size = std::min(sizes(random), bytes.size() - at);
    pieces.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  }
  return pieces;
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

// What comes out must not depend on where TCP split the bytes: a packet
// whose last bytes could begin the next signature is decided only once the
// bytes after it show whether they do.
TEST(PacketStream, EverySplitOfTheSameBytesGivesTheSamePackets) {
  const Bytes small = ToBytes(BuildWeightAnswer({1234, 1, 1}));
  const Bytes weight = ToBytes(BuildWeightAnswer({5000, 1, 0}));
  const Bytes tare = ToBytes(BuildTareAnswer({700, 1}));
  const Bytes endsF8 = ToBytes(BuildWeightAnswer({300, 1, 0xF8}));
  const Bytes endsF855 = ToBytes(BuildWeightAnswer({300, 0xF8, 0x55}));
  Bytes unknown = ToBytes(BuildTareAnswer({9, 1}));
  unknown[PacketKindOffset] = 0x42;
  struct Case {
    const char* name;
    Bytes bytes;
    std::vector<Bytes> packets;
  };
  const Case cases[] = {
      {"back to back", Concat({weight, tare, small}), {weight, tare, small}},
      {"junk between", Concat({Bytes{0x00, 0xF8, 0x55}, tare, Bytes{0xF8, 0x12, 0xF8, 0x55, 0x00},
                               weight, Bytes{0xCE, 0xF8}, small, Bytes{0x55}}),
       {tare, weight, small}},
      {"unknown kind between", Concat({weight, unknown, tare}), {weight, tare}},
      // The next signature's F8 lands on the short packet's last byte.
      {"cut short, tail F8", Concat({Prefix(small, 11), weight}), {weight}},
      {"cut short, tail F8 55", Concat({Prefix(small, 10), weight}), {weight}},
      {"tare cut short, tail F8", Concat({Prefix(tare, 10), weight}), {weight}},
      {"two cut short in a row", Concat({Prefix(small, 11), Prefix(tare, 9), weight}), {weight}},
      // A discovery-sized header whose extent ends in F8 55, then CE.
      {"junk, cut short, tail F8 55 CE",
       Concat({Bytes{0x12, 0xF8, 0x55, 0xCE, 0xF8, 0x55, 0x00}, weight}), {weight}},
      {"whole, ends in F8, then a packet", Concat({endsF8, tare}), {endsF8, tare}},
      {"whole, ends in F8 55, then a packet", Concat({endsF855, weight}), {endsF855, weight}},
      {"whole, ends in F8, then junk", Concat({endsF8, Bytes{0x00}}), {endsF8}},
      {"whole, ends in F8 55, then F8 junk", Concat({endsF855, Bytes{0xF8, 0x00}}), {endsF855}},
      // Until the next byte shows the F8 starts no signature, the packet waits.
      {"whole, ends in F8, nothing after it yet", endsF8, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> byteByByte;
    for (uint8_t byte : c.bytes) byteByByte.push_back(Bytes{byte});
    PacketStream whole;
    EXPECT_EQ(Feed(whole, {c.bytes}), c.packets) << "whole";
    PacketStream single;
    EXPECT_EQ(Feed(single, byteByByte), c.packets) << "byte by byte";
    for (unsigned seed = 1; seed <= 8; ++seed) {
      PacketStream chunked;
      EXPECT_EQ(Feed(chunked, RandomPieces(c.bytes, seed)), c.packets) << "seed " << seed;
    }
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

// Network pass: one packet per receive, the rest of that receive dropped. A
// short WeightAnswer, then a whole one, split where the short one's extent
// ends: the whole one is what the panel shows.
class PacketStreamPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RemakeEngine();
    UseDisplayLocale("ru_RU.UTF-8");
  }
  void TearDown() override {
    RemakeEngine();
    UseDisplayLocale("C");
  }
  RecordingFrontEnd frontEnd;
};

TEST_F(PacketStreamPassTest, ShortAnswerSplitAtItsExtentGivesWayToTheWholeOne) {
  const Bytes small = ToBytes(BuildWeightAnswer({1234, 1, 1}));
  const Bytes weight = ToBytes(BuildWeightAnswer({5000, 1, 0}));
  // Cut after the unit (next F8 read as the stable byte) or after the count
  // (F8 55 read as unit and stable).
  for (const size_t cut : {size_t{11}, size_t{10}}) {
    SCOPED_TRACE(cut);
    RemakeEngine();
    frontEnd.Clear();
    const Bytes all = Concat({Prefix(small, cut), weight});
    NetStreamStep(all.data(), WeightAnswerSize, 1);
    NetStreamStep(all.data() + WeightAnswerSize, all.size() - WeightAnswerSize, 1);
    EXPECT_EQ(CaptionCopy(Control::Panel_Scale), "5,000 kg");
    EXPECT_EQ(frontEnd.CallsStartingWith("Panel_Scale="),
              std::vector<std::string>{"Panel_Scale=5,000 kg"});
    EXPECT_EQ(Engine().Net.Status & StatusStable, 0) << "stable bit of the whole answer";
  }
}

}  // namespace
}  // namespace scale
