/*
 * Checks DecimalNumber on exact decimal values: parsing field text with its blanks and signs,
 * shortest and fixed-place formatting, rounding half away from zero, arithmetic, order, and the
 * limit of thirty decimal places. Each test builds values with Parse, ParseLeading or FromInt and
 * compares their text forms.
 */
#include "xbase/decimal.h"

#include <string>

#include <gtest/gtest.h>

namespace dbup::xbase {
namespace {

TEST(DecimalTest, ParsesFieldTextAndFormatsExactly) {
  struct Case {
    const char* text;
    bool ok;
    const char* shortest;
  } cases[] = {
      {"  815.00", true, "815"}, {"  -12.50", true, "-12.5"},
      {"        ", true, "0"},   {"-0.00", true, "0"},
      {"0.1", true, "0.1"},      {"12345678901234567890", true, "12345678901234567890"},
      {"1e3", false, "0"},       {"12-", false, "0"},
      {"*****", false, "0"},
  };
  // Parse reports failure through ok and then yields zero, as the failing cases' expected text
  // shows; blanks alone parse as zero with success.
  for (const Case& c : cases) {
    bool ok = false;
    DecimalNumber d = DecimalNumber::Parse(c.text, &ok);
    EXPECT_EQ(ok, c.ok) << c.text;
    // ToString drops trailing zeros and a bare point, and "-0.00" prints as 0 with no sign.
    EXPECT_EQ(d.ToString(), c.shortest) << c.text;
  }
}

TEST(DecimalTest, RoundsHalfAwayFromZeroOnDecimalValues) {
  EXPECT_EQ(DecimalNumber::Parse("2.675").ToFixed(2), "2.68");  // a double would give 2.67
  EXPECT_EQ(DecimalNumber::Parse("12.345").ToFixed(2), "12.35");
  EXPECT_EQ(DecimalNumber::Parse("-12.345").ToFixed(2), "-12.35");
  EXPECT_EQ(DecimalNumber::Parse("0.5").ToFixed(0), "1");
  EXPECT_EQ(DecimalNumber::Parse("-0.004").ToFixed(2), "0.00");  // no negative zero
  EXPECT_EQ(DecimalNumber::Parse("7").ToFixed(3), "7.000");
}

TEST(DecimalTest, ArithmeticAndOrder) {
  DecimalNumber a = DecimalNumber::Parse("0.1"), b = DecimalNumber::Parse("0.2");
  EXPECT_EQ((a + b).ToString(), "0.3");
  EXPECT_EQ((a - b).ToString(), "-0.1");
  EXPECT_EQ((DecimalNumber::Parse("1.5") * DecimalNumber::Parse("-4")).ToString(), "-6");
  bool ok = false;
  // Divide reports through ok: true for 1/4, false for a zero divisor.
  EXPECT_EQ(DecimalNumber::FromInt(1).Divide(DecimalNumber::FromInt(4), &ok).ToString(), "0.25");
  EXPECT_TRUE(ok);
  DecimalNumber::FromInt(1).Divide(DecimalNumber(), &ok);
  EXPECT_FALSE(ok);
  EXPECT_LT(DecimalNumber::Parse("-12.5").Compare(DecimalNumber::Parse("-12")), 0);
  EXPECT_LT(DecimalNumber::Parse("0").Compare(DecimalNumber::Parse("0.05")), 0);
  EXPECT_GT(DecimalNumber::Parse("100").Compare(DecimalNumber::Parse("99.999")), 0);
  EXPECT_EQ(DecimalNumber::Parse("1.50").Compare(DecimalNumber::Parse("1.5")), 0);
  // ParseLeading takes the number at the start of the text and ignores the rest; with no leading
  // digits it gives zero.
  EXPECT_EQ(DecimalNumber::ParseLeading("  42abc").ToString(), "42");
  EXPECT_EQ(DecimalNumber::ParseLeading("abc").ToString(), "0");
}

// Places past the thirtieth are dropped as they are read. Before, a long
// run of them reached a division that scaled the value past int128 (found
// by fuzzing the key expression ".0000...8039271657819076308/99/913").
TEST(DecimalTest, PlacesPastTheThirtiethAreDropped) {
  // Seventeen zeros then nineteen digits make 36 places; the first 30 are kept, ending in ...819.
  const DecimalNumber tiny =
      DecimalNumber::Parse("." + std::string(17, '0') + "8039271657819076308");
  EXPECT_EQ(tiny.ToString(), "0.000000000000000008039271657819");
  bool ok = false;
  const DecimalNumber quotient = tiny.Divide(DecimalNumber::FromInt(99), &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(quotient.ToString(), "0");
  EXPECT_EQ(quotient.Divide(DecimalNumber::FromInt(913), &ok).ToString(), "0");

  // Twenty-nine zeros then "19" put the 1 in the thirtieth place; the 9 in the thirty-first is
  // dropped, not rounded up.
  EXPECT_EQ(DecimalNumber::Parse("1." + std::string(29, '0') + "19").ToString(),
            "1.000000000000000000000000000001");
  // A 5 in the forty-first place is dropped entirely, leaving zero.
  EXPECT_EQ(DecimalNumber::Parse("0." + std::string(40, '0') + "5").ToString(), "0");
  // Dividing 1 by one unit in the thirtieth place gives 1 followed by thirty zeros.
  EXPECT_EQ(DecimalNumber::FromInt(1)
                .Divide(DecimalNumber::Parse("0." + std::string(29, '0') + "1"), &ok)
                .ToString(),
            "1" + std::string(30, '0'));
}

}  // namespace
}  // namespace dbup::xbase
