/*
 * Pins the byte layout of the network packets in three stages: builders against bytes written out
 * by hand, parsers against the builders, and parsers against damaged packets. The handwritten
 * bytes are the real anchor, because a round trip would also succeed if builder and parser shared
 * a wrong offset. The packets begin with the signature F8 55 CE and two further bytes, and the
 * kind follows at offset 5. The tests share no state and can run in any order.
 */
#include "engine/network/Packets.h"

#include <gtest/gtest.h>

#include <vector>

namespace scale {
namespace {

using Bytes = std::vector<uint8_t>;

// Turns arrays of different lengths into one type, so that packets of several kinds fit the same
// case table and compare with a byte list.
template <size_t N>
Bytes ToBytes(const std::array<uint8_t, N>& packet) {
  return Bytes(packet.begin(), packet.end());
}

// The three requests differ in byte 5 alone. The poll codes run downwards: KindPollFirst is A1 and
// KindPollSecond is A0.
TEST(Packets, RequestsAreTheEightByteHeaderWithTheirCode) {
  EXPECT_EQ(ToBytes(BuildDiscoveryRequest()),
            (Bytes{0xF8, 0x55, 0xCE, 0x01, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(ToBytes(BuildPollRequest(KindPollFirst)),
            (Bytes{0xF8, 0x55, 0xCE, 0x01, 0x00, 0xA1, 0x00, 0x00}));
  EXPECT_EQ(ToBytes(BuildPollRequest(KindPollSecond)),
            (Bytes{0xF8, 0x55, 0xCE, 0x01, 0x00, 0xA0, 0x00, 0x00}));
}

// The values are chosen so that a swapped byte order shows: 0x0102 goes out as 02 01, 500 (0x01F4)
// as F4 01 00 00, and -2000 (0xFFFFF830) as 30 F8 FF FF. The last one also shows that F8, the
// first signature byte, can occur inside a count.
TEST(Packets, AnswersAreLaidOutLittleEndian) {
  EXPECT_EQ(ToBytes(BuildScaleAnswer({0x0102})),
            (Bytes{0xF8, 0x55, 0xCE, 0x01, 0x00, 0x01, 0x02, 0x01}));
  EXPECT_EQ(ToBytes(BuildWeightAnswer({-2000, 1, 1})),
            (Bytes{0xF8, 0x55, 0xCE, 0x01, 0x00, 0x10, 0x30, 0xF8, 0xFF, 0xFF, 0x01, 0x01}));
  EXPECT_EQ(ToBytes(BuildTareAnswer({500, 1})),
            (Bytes{0xF8, 0x55, 0xCE, 0x01, 0x00, 0x11, 0xF4, 0x01, 0x00, 0x00, 0x01}));
}

TEST(Packets, RegistrationReportFieldsSitAtTheirOffsets) {
  RegistrationReport report;
  report.Stable = 1;
  report.Year = 24;
  report.Month = 3;
  report.Day = 15;
  report.Hours = 10;
  report.Minutes = 5;
  report.Seconds = 7;
  report.Number = 0x01020304;
  report.Operator = 2;
  report.Plu = 45;
  report.Amount = 12345;
  report.Weight = -1500;
  const auto packet = BuildRegistrationReport(report);

  // Starting from zeros makes the comparison cover the gaps too: bytes that belong to no field set
  // here, such as 12 to 20, must go out as 0.
  Bytes expected(RegistrationReportSize, 0);
  // The last byte is the subkind 8. The report above does not set it, so it has to come from the
  // defaults.
  const Bytes header{0xF8, 0x55, 0xCE, 0x01, 0x00, 0x02, 0x08};
  std::copy(header.begin(), header.end(), expected.begin());
  expected[11] = 1;
  expected[21] = 24, expected[22] = 3, expected[23] = 15;
  expected[24] = 10, expected[25] = 5, expected[26] = 7;
  expected[27] = 0x04, expected[28] = 0x03, expected[29] = 0x02, expected[30] = 0x01;
  expected[36] = 2;
  expected[37] = 45;
  expected[41] = 0x39, expected[42] = 0x30;                    // 12345
  expected[45] = 0x24, expected[46] = 0xFA, expected[47] = 0xFF, expected[48] = 0xFF;  // -1500
  EXPECT_EQ(ToBytes(packet), expected);

  const auto parsed = ParseRegistrationReport(packet.data(), packet.size());
  // Dereferencing an empty optional is undefined, so a failed parse must end the test here.
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Subkind, 8);
  EXPECT_EQ(parsed->Stable, 1);
  EXPECT_EQ(parsed->Year, 24);
  EXPECT_EQ(parsed->Month, 3);
  EXPECT_EQ(parsed->Day, 15);
  EXPECT_EQ(parsed->Hours, 10);
  EXPECT_EQ(parsed->Minutes, 5);
  EXPECT_EQ(parsed->Seconds, 7);
  EXPECT_EQ(parsed->Number, 0x01020304u);
  EXPECT_EQ(parsed->Operator, 2);
  EXPECT_EQ(parsed->Plu, 45u);
  EXPECT_EQ(parsed->Amount, 12345u);
  EXPECT_EQ(parsed->Weight, -1500);
}

TEST(Packets, ParsersReadBackWhatTheBuildersWrote) {
  const auto scale = BuildScaleAnswer({7});
  ASSERT_TRUE(ParseScaleAnswer(scale.data(), scale.size()));
  EXPECT_EQ(ParseScaleAnswer(scale.data(), scale.size())->DeviceType, 7);

  // A negative count checks that the four bytes are put together as a signed number.
  const auto weight = BuildWeightAnswer({-123456, 2, 0});
  const auto w = ParseWeightAnswer(weight.data(), weight.size());
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Count, -123456);
  EXPECT_EQ(w->Unit, 2);
  EXPECT_EQ(w->Stable, 0);

  // The lowest int32 must survive the trip. Unit 7 comes through as well: the parser does not
  // judge units, and HandleWeightAnswer is what turns an unknown one into dashes.
  const auto tare = BuildTareAnswer({INT32_MIN, 7});
  const auto t = ParseTareAnswer(tare.data(), tare.size());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Count, INT32_MIN);
  EXPECT_EQ(t->Unit, 7);

  const auto poll = BuildPollRequest(KindPollSecond);
  EXPECT_EQ(ParsePollRequest(poll.data(), poll.size()), KindPollSecond);
  const auto discovery = BuildDiscoveryRequest();
  EXPECT_TRUE(IsDiscoveryRequest(discovery.data(), discovery.size()));
}

// Each parser refuses a packet one byte short of its kind, a wrong signature
// and another kind; the header bytes 3 and 4 are not checked.
TEST(Packets, ParsersRefuseShortForeignAndOtherKindPackets) {
  using Check = bool (*)(const Bytes&);
  // Reduces each parser to a yes or no. The lambdas capture nothing, which lets them convert to
  // the plain function pointer.
  struct Case {
    const char* name;
    Bytes packet;
    Check parses;
  };
  const Case cases[] = {
      {"ScaleAnswer", ToBytes(BuildScaleAnswer({1})),
       [](const Bytes& b) { return ParseScaleAnswer(b.data(), b.size()).has_value(); }},
      {"RegistrationReport", ToBytes(BuildRegistrationReport({})),
       [](const Bytes& b) { return ParseRegistrationReport(b.data(), b.size()).has_value(); }},
      {"WeightAnswer", ToBytes(BuildWeightAnswer({1, 1, 1})),
       [](const Bytes& b) { return ParseWeightAnswer(b.data(), b.size()).has_value(); }},
      {"TareAnswer", ToBytes(BuildTareAnswer({1, 1})),
       [](const Bytes& b) { return ParseTareAnswer(b.data(), b.size()).has_value(); }},
      {"PollRequest", ToBytes(BuildPollRequest(KindPollFirst)),
       [](const Bytes& b) { return ParsePollRequest(b.data(), b.size()).has_value(); }},
      {"DiscoveryRequest", ToBytes(BuildDiscoveryRequest()),
       [](const Bytes& b) { return IsDiscoveryRequest(b.data(), b.size()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.parses(c.packet));
    // Ties the size table to the builders: a kind whose length changes in one place must change in
    // the other.
    EXPECT_EQ(c.packet.size(), PacketSize(c.packet[PacketKindOffset]));

    Bytes longer = c.packet;
    // The size is a minimum, so a packet with further bytes behind it still parses.
    longer.push_back(0x99);
    EXPECT_TRUE(c.parses(longer));

    Bytes loose = c.packet;
    loose[3] = 0x7E, loose[4] = 0x7F;
    EXPECT_TRUE(c.parses(loose));

    Bytes shorter(c.packet.begin(), c.packet.end() - 1);
    EXPECT_FALSE(c.parses(shorter));

    // One flipped bit in any of the three signature bytes is enough for a refusal.
    for (size_t at = 0; at < 3; ++at) {
      Bytes foreign = c.packet;
      foreign[at] ^= 0x01;
      EXPECT_FALSE(c.parses(foreign)) << "signature byte " << at;
    }

    Bytes otherKind = c.packet;
    // 0x55 is no known kind, as its PacketSize of 0 in the next test shows, so it is wrong for all
    // six parsers.
    otherKind[PacketKindOffset] = 0x55;
    EXPECT_FALSE(c.parses(otherKind));
  }
}

TEST(Packets, KindNeedsTheSignatureAndAWholeHeader) {
  // Six bytes are enough to name the kind, although a whole tare answer has eleven. That lets a
  // reader learn the expected size before the rest has come.
  const Bytes header{0xF8, 0x55, 0xCE, 0x01, 0x00, 0x11};
  EXPECT_EQ(PacketKind(header.data(), header.size()), KindTareAnswer);
  EXPECT_FALSE(PacketKind(header.data(), header.size() - 1));
  // A null pointer with length 0 must give no kind rather than be read.
  EXPECT_FALSE(PacketKind(nullptr, 0));
  EXPECT_EQ(PacketSize(0x55), 0u);
}

}  // namespace
}  // namespace scale
