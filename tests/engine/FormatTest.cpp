/*
 * Checks the two formatters against each other's rule: the display one follows the locale given to
 * UseDisplayLocale, the plain one writes a point under each locale tried.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "base/Format.h"

namespace scale {
namespace {

class FormatTest : public ::testing::Test {
 protected:
  // Both locales are process-wide and would otherwise carry over into later tests.
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    UseDisplayLocale("C");
  }
};

TEST_F(FormatTest, DisplayFormatterUsesTheSeparatorOfTheUsersLocale) {
  struct Case {
    const char* locale;
    const char* threeDecimals;
    const char* defaultPrecision;
  };
  for (const Case& c : {Case{"ru_RU.UTF-8", "1,234 kg", "-15,00 kg"},
                        Case{"en_US.UTF-8", "1.234 kg", "-15.00 kg"}}) {
    UseDisplayLocale(c.locale);
    EXPECT_EQ(DisplayFormat("%.3f kg", 1.234), c.threeDecimals) << c.locale;
    EXPECT_EQ(DisplayFormat("-%f kg", 15.0), c.defaultPrecision) << c.locale;
  }
}

TEST_F(FormatTest, PlainFormatterWritesAPointWhateverTheProcessLocale) {
  for (const char* locale : {"ru_RU.UTF-8", "en_US.UTF-8"}) {
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale << " is not generated";
    UseDisplayLocale(locale);
    EXPECT_EQ(PlainFormat("RUB=%.02f", 123.45), "RUB=123.45") << locale;
    // A bare %f gives two decimals, not C's six. 3.25 is an exact tie and rounds to the even 3.2,
    // and the argument "%f" is copied as text, not read as a format.
    EXPECT_EQ(PlainFormat("%f|%5.1f|%%f|%06d |%s", 2.5, 3.25, 42, "%f"), "2.50|  3.2|%f|000042 |%f")
        << locale;
  }
}

TEST_F(FormatTest, DisplayFormatterIgnoresTheProcessLocaleAfterItWasTaken) {
  UseDisplayLocale("ru_RU.UTF-8");
  std::setlocale(LC_ALL, "en_US.UTF-8");
  EXPECT_EQ(DisplayFormat("%.1f g", 1234.5), "1234,5 g");
}

}  // namespace
}  // namespace scale
