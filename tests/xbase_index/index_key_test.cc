/*
 * Tests how index keys are encoded, decoded and ordered: numeric keys as 12-byte packed decimals,
 * date keys as 8-byte doubles and character keys as raw bytes. Each test builds keys with
 * EncodeNumericKey or EncodeDateKey and checks their bytes through Hex. It then checks that
 * CompareKeys and the plain byte order of AppendSortableKey output both agree with the values' own
 * order. This includes keys from testing::kForeignKeys, which other writers stored in different
 * byte forms for the same value.
 */
#include "xbase/index_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "foreign_keys.h"

namespace dbup::xbase {
namespace {

// Renders each byte as two uppercase hex digits, joined by single spaces, so "\x0D\x81" gives "0D
// 81". The separator goes before every byte but the first, so there is no trailing space and an
// empty string gives "".
std::string Hex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

TEST(IndexKeyTest, NumericKeysInDbaseIvPackedDecimal) {
  struct Case {
    const char* value;
    const char* bytes;
  } cases[] = {
      {"0", "34 01 00 00 00 00 00 00 00 00 00 00"},
      {"-0.00", "34 01 00 00 00 00 00 00 00 00 00 00"},
      {"815", "37 0D 81 50 00 00 00 00 00 00 00 00"},
      {"-12.5", "36 8D 12 50 00 00 00 00 00 00 00 00"},
      {"20.5", "36 0D 20 50 00 00 00 00 00 00 00 00"},
      {"100", "37 05 10 00 00 00 00 00 00 00 00 00"},
      {"0.05", "33 05 50 00 00 00 00 00 00 00 00 00"},
      {"-0.5", "34 85 50 00 00 00 00 00 00 00 00 00"},
      {"1234567.89", "3B 25 12 34 56 78 90 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    std::string key = EncodeNumericKey(DecimalNumber::Parse(c.value));
    EXPECT_EQ(Hex(key), c.bytes) << c.value;
    DecimalNumber back;
    ASSERT_TRUE(DecodeNumericKey(key, &back));
    // The round trip is checked with Compare, not text, so "-0.00" passes when it decodes to plain
    // zero.
    EXPECT_EQ(back.Compare(DecimalNumber::Parse(c.value)), 0) << c.value;
  }
}

TEST(IndexKeyTest, DateKeysAreJulianDayDoubles) {
  EXPECT_EQ(Hex(EncodeDateKey(2451544)), "00 00 00 00 2C B4 42 41");
  EXPECT_EQ(Hex(EncodeDateKey(2460341)), "00 00 00 80 5A C5 42 41");
  EXPECT_EQ(Hex(EncodeDateKey(0)), "00 00 00 00 00 00 00 00");
  EXPECT_EQ(KeyToDisplay(KeyType::kDate, EncodeDateKey(2460341)), "20240131");
  std::string key;
  ASSERT_TRUE(SearchKeyFromText(KeyType::kDate, "20240131", &key).ok());
  EXPECT_EQ(key, EncodeDateKey(2460341));
  // Only the compact eight-digit form is accepted as date text. Both refusals must come back as a
  // non-ok status.
  EXPECT_FALSE(SearchKeyFromText(KeyType::kDate, "2024-1-31", &key).ok());
  EXPECT_FALSE(SearchKeyFromText(KeyType::kNumeric, "12x", &key).ok());
}

// Byte order is not value order for packed decimals; both comparison paths
// must agree with the numbers themselves.
TEST(IndexKeyTest, NumericOrderFollowsValueNotBytes) {
  std::vector<std::string> values = {"-1000", "-12.5", "-12", "-0.5", "-0.05", "0",
                                     "0.05",  "0.1",   "0.5", "1",    "9.99",  "10",
                                     "12.5",  "100",   "815", "1e0"};
  values.pop_back();
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    std::uniform_int_distribution<int> d(-100000, 100000);
    values.push_back(DecimalNumber::FromInt(d(rng)).ToString());
    // Scaling by 0.001 adds values with three decimals between -100 and 100; for example, 12345
    // becomes 12.345.
    values.push_back((DecimalNumber::FromInt(d(rng)) * DecimalNumber::Parse("0.001")).ToString());
  }
  for (const std::string& a : values) {
    // Each value is compared with three pivots: zero, a negative with a fraction, and the middle
    // entry. With 15 literals plus 400 random values, the middle entry is index 207, a random
    // value.
    for (const std::string& b :
         {std::string("0"), std::string("-12.5"), values[values.size() / 2]}) {
      int expect = DecimalNumber::Parse(a).Compare(DecimalNumber::Parse(b));
      std::string ka = EncodeNumericKey(DecimalNumber::Parse(a)),
                  kb = EncodeNumericKey(DecimalNumber::Parse(b));
      EXPECT_EQ(CompareKeys(KeyType::kNumeric, ka, kb), expect) << a << " vs " << b;
      std::string sa, sb;
      AppendSortableKey(KeyType::kNumeric, ka, &sa);
      AppendSortableKey(KeyType::kNumeric, kb, &sb);
      // AppendSortableKey must yield bytes whose plain string order matches numeric order.
      int c = sa.compare(sb);
      // std::string::compare only promises a sign, so the result is folded to -1, 0 or 1 before it
      // is matched against Compare.
      EXPECT_EQ(c < 0 ? -1 : (c > 0 ? 1 : 0), expect) << a << " vs " << b;
    }
  }
}

TEST(IndexKeyTest, UnnormalisedForeignNumericKeysCompareByValue) {
  // 815 written with a leading zero digit and the exponent raised to match.
  std::string odd("\x38\x11\x08\x15\0\0\0\0\0\0\0\0", 12);
  // The bytes differ from our encoding of 815, but the comparison must still report equality.
  EXPECT_EQ(CompareKeys(KeyType::kNumeric, odd, EncodeNumericKey(DecimalNumber::FromInt(815))), 0);
}

TEST(IndexKeyTest, OtherWritersDigitCountsAndZerosAreTheSameValue) {
  for (const testing::ForeignKey& f : testing::kForeignKeys) {
    const std::string theirs = testing::FromHex(f.bytes);
    // Every foreign key must be the same 12-byte length as ours, or the comparisons below would
    // read past it.
    ASSERT_EQ(theirs.size(), 12u) << f.bytes;
    const std::string where = std::string(f.value) + " as " + f.writer;
    DecimalNumber value;
    ASSERT_TRUE(DecodeNumericKey(theirs, &value)) << where;
    EXPECT_EQ(value.Compare(DecimalNumber::Parse(f.value)), 0) << where;
    // Against our key of every value in the table: the order of the numbers.
    for (const testing::ForeignKey& other : testing::kForeignKeys) {
      const std::string ours = EncodeNumericKey(DecimalNumber::Parse(other.value));
      const int expect = DecimalNumber::Parse(f.value).Compare(DecimalNumber::Parse(other.value));
      EXPECT_EQ(CompareKeys(KeyType::kNumeric, theirs, ours), expect)
          << where << " vs " << other.value;
      std::string st, so;
      AppendSortableKey(KeyType::kNumeric, theirs, &st);
      AppendSortableKey(KeyType::kNumeric, ours, &so);
      const int c = st.compare(so);
      EXPECT_EQ(c < 0 ? -1 : (c > 0 ? 1 : 0), expect) << where << " vs " << other.value;
    }
  }
}

TEST(IndexKeyTest, NegativeZeroDateIsTheBlankDate) {
  // The sign bit of -0.0 makes its bytes differ from the all-zero EncodeDateKey(0), yet both must
  // compare as the blank date.
  double negative_zero = -0.0;
  std::string key(8, '\0');
  std::memcpy(key.data(), &negative_zero, 8);
  EXPECT_EQ(CompareKeys(KeyType::kDate, key, EncodeDateKey(0)), 0);
}

TEST(IndexKeyTest, DateOrderAndCharacterPrefixes) {
  std::string blank = EncodeDateKey(0), y1999 = EncodeDateKey(2451544),
              y2024 = EncodeDateKey(2460341);
  EXPECT_LT(CompareKeys(KeyType::kDate, blank, y1999), 0);
  EXPECT_LT(CompareKeys(KeyType::kDate, y1999, y2024), 0);
  // A space (0x20) sorts before '!' (0x21), so trailing blanks are not ignored.
  EXPECT_LT(CompareKeys(KeyType::kChar, "A ", "A!"), 0);
  // Uppercase 'A' sorts before 'a': there is no case folding.
  EXPECT_LT(CompareKeys(KeyType::kChar, "Adams", "adams"), 0);
  EXPECT_LT(CompareKeys(KeyType::kChar, "\x7f", "\x80"), 0);  // unsigned bytes
}

}  // namespace
}  // namespace dbup::xbase
