#include "base/Cp1251.h"

#include <gtest/gtest.h>

namespace scale {
namespace {

TEST(Cp1251Test, CyrillicAndSignsRoundTripThroughTheCodePage) {
  const std::string utf8 = "Настольные весы серии DQ-E (протокол N2) Ёё №€";
  const std::string narrow = Utf8ToCp1251(utf8);
  EXPECT_EQ(narrow.substr(0, 3), "\xCD\xE0\xF1");  // Нас
  EXPECT_EQ(narrow.substr(narrow.size() - 7), ") \xA8\xB8 \xB9\x88");  // ") Ёё №€"
  EXPECT_EQ(narrow.size(), 46u);  // one byte a character
  EXPECT_EQ(Cp1251ToUtf8(narrow), utf8);
}

TEST(Cp1251Test, TextTheCodePageCannotHoldBecomesQuestionMarks) {
  const struct {
    std::string utf8;
    std::string narrow;
  } cases[] = {
      {"日本", "??"},
      {"a\xFF" "b", "a?b"},         // not UTF-8 at all
      {"\xD0\x92\xD0", "\xC2?"},    // В, then a sequence cut off at the end
      {"x\xE2\x82" "y", "x?y"},     // a three-byte sequence missing its last byte
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToCp1251(c.utf8), c.narrow) << c.utf8;
}

TEST(Cp1251Test, UnassignedByteSurvivesARoundTrip) {
  EXPECT_EQ(Cp1251ToUtf8("a\x98z"), "a\xC2\x98z");
  EXPECT_EQ(Utf8ToCp1251("a\xC2\x98z"), "a\x98z");
}

TEST(Cp1251Test, FoldingMatchesCapitalAndSmallLetters) {
  EXPECT_EQ(FoldCaseCp1251(Utf8ToCp1251("Base COM_Port АБВЯ ЁЎЇІ")),
            Utf8ToCp1251("base com_port абвя ёўїі"));
  // Small letters, digits and signs stay as they are.
  const std::string other = Utf8ToCp1251("abc абв 123 =[]№");
  EXPECT_EQ(FoldCaseCp1251(other), other);
}

TEST(Cp1251Test, NarrowPrefixCountsCharactersNotBytes) {
  EXPECT_EQ(NarrowPrefix("Вес 1,234 kg", 3), "Вес");
  EXPECT_EQ(NarrowPrefix("abc", 10), "abc");
  EXPECT_EQ(NarrowPrefix("abc", 0), "");
}

}  // namespace
}  // namespace scale
