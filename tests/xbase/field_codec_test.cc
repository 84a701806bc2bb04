/*
 * Checks the xbase field codec: fixed-width formatting of doubles and integers, storing text by
 * field type, and parsing numbers and memo block numbers. Each test runs a table of cases into a
 * buffer of exactly the field's length, pre-filled with '?', so any byte the codec leaves
 * unwritten shows up in the comparison.
 */
#include "xbase/field_codec.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace dbup::xbase {
namespace {

// Builds a descriptor named "F"; length and decimals are cast to uint8_t, which holds every case
// here (at most 20).
FieldDescriptor Field(char type, int length, int decimals = 0) {
  FieldDescriptor f;
  f.name = "F";
  f.type = type;
  f.length = static_cast<uint8_t>(length);
  f.decimals = static_cast<uint8_t>(decimals);
  return f;
}

std::string Double(double v, int length, int decimals) {
  std::string out(static_cast<size_t>(length), '?');
  FormatDouble(v, length, decimals, out.data());
  return out;
}

// Rounding works on the value's decimal text, so 2.675 gives 2.68 although its binary value is
// just under; 999.995 carries to "1000.00", filling width 7 exactly, and 0.5 needs "0.50", one
// more than width 3, so the leading zero is dropped.
TEST(FieldCodecTest, DoublesRoundHalfAwayFromZeroOnTheirDecimalText) {
  struct Case {
    double value;
    int length, decimals;
    const char* expected;
  } cases[] = {
      {0.125, 6, 2, "  0.13"},  // exact binary half
      {2.675, 6, 2, "  2.68"},  // binary value is 2.67499..., the typed value rounds up
      {1.005, 5, 2, " 1.01"},
      {-2.5, 3, 0, " -3"},  // away from zero
      {2.5, 3, 0, "  3"},
      {815, 8, 2, "  815.00"},
      {-12.5, 8, 2, "  -12.50"},
      {0, 8, 2, "    0.00"},
      {-0.001, 6, 2, "  0.00"},  // never "-0.00"
      {-0.0, 4, 0, "   0"},
      {999.995, 7, 2, "1000.00"},  // carry into a new digit
      {12345, 4, 0, "****"},       // too wide: asterisks
      {-1000, 4, 0, "****"},
      {0.5, 3, 2, ".50"},  // the leading zero gives way before asterisks
      {1e300, 10, 0, "**********"},
      {std::numeric_limits<double>::quiet_NaN(), 5, 0, "*****"},
      {123456789012345678.0, 20, 0, "  123456789012345680"},
      // Values with no more places than the field: written as they stand.
      {0.29, 6, 2, "  0.29"},  // 0.29 * 100 is 28.999999999999996
      {0.05, 5, 2, " 0.05"},
      {-0.05, 5, 2, "-0.05"},
      {12.3, 8, 4, " 12.3000"},
      {1234.5, 6, 1, "1234.5"},  // exactly the width
      {1234.5, 5, 1, "*****"},
      {-1234.5, 6, 1, "******"},
      {0.1, 4, 3, ".100"},
      {0.125, 5, 3, "0.125"},
      {1e10, 18, 5, " 10000000000.00000"},
      {11258999068426.24, 17, 2, "11258999068426.24"},  // 2^50 hundredths
      {0.1 + 0.2, 5, 2, " 0.30"},                       // 0.30000000000000004
      {0.1 + 0.2, 20, 17, " 0.30000000000000004"},
      {0.5, 20, 18, "0.500000000000000000"},
      {5e-324, 5, 2, " 0.00"},
      {-5e-324, 5, 2, " 0.00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Double(c.value, c.length, c.decimals), c.expected) << c.value;
  }
}

// A value too wide for the field becomes asterisks: -7 with 2 decimals is "-7.00", 5 characters in
// width 4, with no leading zero to drop; 0 in width 2 would still need ".00".
TEST(FieldCodecTest, IntegersTakeTheFieldsDecimals) {
  struct Case {
    int64_t value;
    int length, decimals;
    const char* expected;
  } cases[] = {
      {0, 5, 0, "    0"},
      {0, 6, 2, "  0.00"},
      {0, 3, 2, ".00"},  // the leading zero gives way before asterisks
      {0, 2, 2, "**"},
      {5, 10, 3, "     5.000"},
      {-7, 5, 0, "   -7"},
      {-7, 6, 2, " -7.00"},
      {-7, 4, 2, "****"},
      {12345, 5, 0, "12345"},  // exactly the width
      {123456, 5, 0, "*****"},
      {-1234, 5, 0, "-1234"},
      {-12345, 5, 0, "*****"},
      {1, 20, 18, "1.000000000000000000"},
      {std::numeric_limits<int64_t>::min(), 20, 0, "-9223372036854775808"},
      {std::numeric_limits<int64_t>::max(), 19, 0, "9223372036854775807"},
      {std::numeric_limits<int64_t>::max(), 18, 0, "******************"},
  };
  for (const Case& c : cases) {
    std::string out(static_cast<size_t>(c.length), '?');
    FormatInt(c.value, c.length, c.decimals, out.data());
    EXPECT_EQ(out, c.expected) << c.value;
  }
}

// Each case checks both bytes and status: text that is not a number, or not a date of eight
// digits, blanks the field and fails, while a number too wide still succeeds as asterisks.
TEST(FieldCodecTest, StoreTextFollowsEachTypesRules) {
  struct Case {
    char type;
    int length, decimals;
    const char* text;
    const char* stored;
    bool ok;
  } cases[] = {
      {'C', 5, 0, "abc", "abc  ", true},
      {'C', 5, 0, "abcdefgh", "abcde", true},
      {'C', 5, 0, "", "     ", true},
      {'N', 10, 2, "12345678.125", "**********", true},
      {'N', 20, 2, "123456789012345678.995", "********************", true},
      {'N', 8, 2, " -3.14159", "   -3.14", true},
      {'N', 6, 0, "42abc", "    42", true},  // VAL(): the leading number counts
      {'N', 6, 0, "abc", "      ", false},
      {'N', 6, 0, "   ", "      ", true},
      {'N', 6, 0, "****", "      ", false},
      {'F', 10, 3, "1", "     1.000", true},
      {'D', 8, 0, "20261201", "20261201", true},
      {'D', 8, 0, "", "        ", true},
      {'D', 8, 0, "2026-12-01", "        ", false},
      {'L', 1, 0, "true", "T", true},
      {'L', 1, 0, "n", "F", true},
      {'L', 1, 0, "", " ", true},
      {'L', 1, 0, "x", " ", false},
      {'B', 4, 0, "xy", "xy  ", true},  // unknown types keep raw text
  };
  for (const Case& c : cases) {
    FieldDescriptor f = Field(c.type, c.length, c.decimals);
    std::string out(f.length, '?');
    Status s = StoreText(f, c.text, out.data());
    EXPECT_EQ(out, c.stored) << c.type << " " << c.text;
    EXPECT_EQ(s.ok(), c.ok) << c.type << " " << c.text;
  }
}

// The text is rounded as decimal digits: 17 integer digits plus .885 exceed a double's precision,
// yet the result ends in .89.
TEST(FieldCodecTest, LongNumbersKeepEveryDigit) {
  FieldDescriptor f = Field('N', 20, 2);
  std::string out(20, '?');
  ASSERT_TRUE(StoreText(f, "12345678901234567.885", out.data()).ok());
  EXPECT_EQ(out, "12345678901234567.89");  // no detour through a double
  double v = 0;
  ASSERT_TRUE(TextToDouble("  -17.25", &v));
  EXPECT_EQ(v, -17.25);
  EXPECT_FALSE(TextToDouble("      ", &v));
  // TextToInt drops the fraction toward zero, and overlong digit strings saturate at the int64
  // maximum.
  EXPECT_EQ(TextToInt(" -42.9"), -42);
  EXPECT_EQ(TextToInt("99999999999999999999999"), std::numeric_limits<int64_t>::max());
}

TEST(FieldCodecTest, MemoBlockNumbers) {
  // block starts at 7 so the blank case shows it being set to 0.
  uint32_t block = 7;
  ASSERT_TRUE(ParseMemoBlock("          ", &block).ok());
  EXPECT_EQ(block, 0u);
  ASSERT_TRUE(ParseMemoBlock("0000000012", &block).ok());  // zero-padded writers
  EXPECT_EQ(block, 12u);
  EXPECT_FALSE(ParseMemoBlock("  12x     ", &block).ok());
  // Ten nines exceed the largest uint32, 4294967295, so parsing fails.
  EXPECT_FALSE(ParseMemoBlock("9999999999", &block).ok());
  std::string out(10, '?');
  // Block numbers are right-aligned in spaces over the given width.
  StoreMemoBlock(42, 10, out.data());
  EXPECT_EQ(out, "        42");
}

}  // namespace
}  // namespace dbup::xbase
