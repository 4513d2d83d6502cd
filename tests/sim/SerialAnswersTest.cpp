/*
 * Checks the bytes and text lines that each serial protocol makes of a scale's state, and then the
 * state itself: tare, zero, sign and settling. A ScaleState is set up with a load, unit and
 * settling time, passed to an answer function and compared byte for byte. All times are offsets
 * from one fixed start, so nothing here depends on the real clock.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tools/scale-sim/SerialAnswers.h"

namespace scale::sim {
namespace {

const SimTime Start{};

// A scale at rest with that load, stable unless settling is asked for.
ScaleState Loaded(double kilograms, UnitChoice unit = {}, double settleSeconds = 0) {
  ScaleState scale;
  // With 0 seconds the scale is stable at Start itself. With 1 second it is still settling there,
  // which is how the tables below get their unstable answers.
  scale.SetSettle(settleSeconds, Start);
  scale.SetUnit(unit);
  scale.SetLoad(kilograms, Start);
  return scale;
}

// The answers are arrays of different sizes; as vectors they can be compared with the expected
// bytes written in the tables.
template <size_t N>
std::vector<uint8_t> Bytes(const std::array<uint8_t, N>& bytes) {
  return {bytes.begin(), bytes.end()};
}

constexpr UnitChoice Kilograms{UnitChoice::Kind::Kilograms, 0};
constexpr UnitChoice Grams{UnitChoice::Kind::Grams, 0};
constexpr UnitChoice Code(uint8_t code) { return {UnitChoice::Kind::Code, code}; }

// The five bytes are status, unit, weight with the low byte first, and sign. In the status 0x80
// means stable and 0x40 zero. 1.234 kg counts 1234 = 0x04D2, sent as D2 04; in grams 1.2345 kg
// counts 12345 tenths = 0x3039. 70 kg would be 70000 and stops at 65535.
TEST(SimSerialAnswers, TableAnswerCarriesStatusUnitWeightAndSign) {
  const struct {
    const char* what;
    ScaleState scale;
    std::vector<uint8_t> answer;
  } cases[] = {
      {"stable 1.234 kg", Loaded(1.234), {0x80, 0x00, 0xD2, 0x04, 0x00}},
      {"grams in tenths", Loaded(1.2345, Grams), {0x80, 0x01, 0x39, 0x30, 0x00}},
      {"settling and negative", Loaded(-1.234, Kilograms, 1), {0x00, 0x00, 0xD2, 0x04, 0x01}},
      {"empty platform", Loaded(0), {0xC0, 0x00, 0x00, 0x00, 0x00}},
      {"a weight below one step is zero without sign", Loaded(-0.0004), {0xC0, 0, 0, 0, 0}},
      {"past the 16-bit count", Loaded(70), {0x80, 0x00, 0xFF, 0xFF, 0x00}},
      {"raw unit code sent as it is", Loaded(1.234, Code(7)), {0x80, 0x07, 0xD2, 0x04, 0x00}},
  };
  for (const auto& c : cases) EXPECT_EQ(Bytes(TableAnswer(c.scale, Start)), c.answer) << c.what;
}

// The frame counts whole grams after 55 AA, whatever unit is chosen: 10 kg is 10000 = 0x2710 even
// on a scale set to grams, where the table answer would count tenths.
TEST(SimSerialAnswers, TableFrameIsAlwaysInGrams) {
  EXPECT_EQ(Bytes(TableFrame(Loaded(1.234))), (std::vector<uint8_t>{0x55, 0xAA, 0xD2, 0x04, 0}));
  EXPECT_EQ(Bytes(TableFrame(Loaded(-10, Grams))),
            (std::vector<uint8_t>{0x55, 0xAA, 0x10, 0x27, 0x01}));
  EXPECT_EQ(Bytes(TableFrame(Loaded(0))), (std::vector<uint8_t>{0x55, 0xAA, 0, 0, 0}));
}

// The weight has 15 bits, low byte first, and the top bit is the sign: 12345 = 0x3039 becomes 39
// B0 when negative. The unit code sets the step, so 1.23 kg in code 4 is 123 = 0x7B. 40 kg would
// be 40000 in grams and stops at 32767 = 0x7FFF.
TEST(SimSerialAnswers, PlatformWeightFollowsItsUnitCode) {
  const struct {
    const char* what;
    ScaleState scale;
    std::vector<uint8_t> weight;
    std::vector<uint8_t> status;
  } cases[] = {
      {"kilograms, code 0", Loaded(1.234), {0xD2, 0x04}, {0x80, 0}},
      {"grams, code 1, sign in bit 7", Loaded(-1.2345, Grams), {0x39, 0xB0}, {0x80, 1}},
      {"code 4 counts 10 g", Loaded(1.23, Code(4)), {0x7B, 0x00}, {0x80, 4}},
      {"code 9 counts kilograms", Loaded(15, Code(9), 1), {0x0F, 0x00}, {0x00, 9}},
      {"code 5 below one step is zero", Loaded(0.04, Code(5)), {0, 0}, {0xC0, 5}},
      {"past the 15-bit count", Loaded(40), {0xFF, 0x7F}, {0x80, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Bytes(PlatformWeightAnswer(c.scale)), c.weight) << c.what;
    EXPECT_EQ(Bytes(PlatformStatusAnswer(c.scale, Start)), c.status) << c.what;
  }
}

TEST(SimSerialAnswers, LaboratoryLineHasStatusBlankAndRightAlignedWeight) {
  ScaleState tared = Loaded(0.5);
  // The tare takes the 0.5 kg on the platform, so 2.0 kg afterwards reads 1.500 net.
  tared.Tare();
  tared.SetLoad(2.0, Start);
  const struct {
    const char* what;
    ScaleState scale;
    const char* line;
  } cases[] = {
      {"stable gross", Loaded(1.234), "ST,GS   1.234 kg\r\n"},
      {"unstable negative", Loaded(-12.5, Kilograms, 1), "US,GS -12.500 kg\r\n"},
      {"grams", Loaded(1.2345, Grams), "ST,GS   1234.5 g\r\n"},
      {"net", tared, "ST,NT   1.500 kg\r\n"},
      {"widest weight fills the field", Loaded(-80), "ST,GS -65.535 kg\r\n"},
  };
  for (const auto& c : cases) {
    const std::string line = LaboratoryLine(c.scale, Start);
    EXPECT_EQ(line, c.line) << c.what;
    // The length is fixed for both units: the one-letter "g" leaves one more column to the number
    // than "kg" does.
    EXPECT_EQ(line.size(), 18u) << c.what;
  }
}

TEST(SimScaleState, TareTakesTheGrossAndZeroTakesTheLoad) {
  ScaleState scale = Loaded(2.0);
  scale.Tare();
  // 0x20 is the net flag. The zero bit refers to the net weight: 2 kg still lie on the platform.
  EXPECT_EQ(TableAnswer(scale, Start)[0], 0x80 | 0x40 | 0x20) << "net zero, net flag";
  scale.SetLoad(3.0, Start);
  EXPECT_DOUBLE_EQ(scale.NetKg(), 1.0);
  // 3 kg less the tare of 2 kg is 1000 g = 0x03E8; the zero bit is gone, the net flag stays.
  EXPECT_EQ(Bytes(TableAnswer(scale, Start)), (std::vector<uint8_t>{0xA0, 0, 0xE8, 0x03, 0}));

  scale.Zero();
  EXPECT_FALSE(scale.HasTare()) << "zero drops the tare";
  EXPECT_EQ(Bytes(TableAnswer(scale, Start)), (std::vector<uint8_t>{0xC0, 0, 0, 0, 0}));
  scale.SetLoad(2.5, Start);
  // Zero was taken at 3 kg, so 2.5 kg reads as minus 500 g = 0x01F4 with the sign byte set.
  EXPECT_EQ(Bytes(TableAnswer(scale, Start)), (std::vector<uint8_t>{0x80, 0, 0xF4, 0x01, 1}))
      << "half a kilogram taken off below the new zero point";

  // The zero point moves to the 2.5 kg now on the platform, so the tare after it finds a gross of
  // nothing.
  scale.Zero();
  scale.Tare();
  EXPECT_FALSE(scale.HasTare()) << "a tare of an empty gross clears the net flag";
}

TEST(SimScaleState, ReadingIsUnstableWhileItSettles) {
  ScaleState scale;
  scale.SetSettle(1.0, Start);
  EXPECT_FALSE(scale.Stable(Start + Seconds(0.99)));
  // The end of the settling time already counts as stable.
  EXPECT_TRUE(scale.Stable(Start + Seconds(1.0)));

  scale.SetLoad(5.0, Start + Seconds(2));
  EXPECT_FALSE(scale.Stable(Start + Seconds(2.5))) << "every load change settles again";
  EXPECT_TRUE(scale.Stable(Start + Seconds(3)));

  scale.SetSign(false, Start + Seconds(4));
  EXPECT_TRUE(scale.Stable(Start + Seconds(4))) << "the same sign is no change";
  // Turning the sign flips the load from 5 to -5 kg and counts as a load change, so the second of
  // settling starts again at 4 s.
  scale.SetSign(true, Start + Seconds(4));
  EXPECT_DOUBLE_EQ(scale.LoadKg(), -5.0);
  EXPECT_FALSE(scale.Stable(Start + Seconds(4.5)));
}

}  // namespace
}  // namespace scale::sim
