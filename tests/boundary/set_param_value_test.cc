#include "boundary/set_param_value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace dbup::boundary {
namespace {

// A host-style block: `rows` rows of fixed-width slots, the first `used` of
// them filled with keys "%K0%", "%K1%", ...
class Block {
 public:
  Block(int rows, int used, int key_width = 16, int value_width = 32)
      : keys_(rows * key_width, '\x7f'), values_(rows * value_width, '\x7f') {
    b_.KeyWidth = key_width;
    b_.ValueWidth = value_width;
    b_.Keys = keys_.data();
    b_.Values = values_.data();
    for (int i = 0; i < used; ++i) Set(i, "%K" + std::to_string(i) + "%", "v" + std::to_string(i));
    b_.EntryCount = used;
  }
  void Set(int row, const std::string& key, const std::string& value) {
    std::strcpy(Key(row), key.c_str());
    std::strcpy(Value(row), value.c_str());
  }
  char* Key(int row) { return keys_.data() + row * b_.KeyWidth; }
  char* Value(int row) { return values_.data() + row * b_.ValueWidth; }
  TParamBlock* get() { return &b_; }
  std::vector<char> keys_, values_;

 private:
  TParamBlock b_{};
};

TEST(SetParamValueTest, ReplacesTheFirstEqualKeyOrAppends) {
  struct Case {
    const char* what;
    int existing_row;  // row that holds existing_key, or -1
    const char* existing_key;
    int expected_row;
    int expected_count;
  };
  const Case cases[] = {
      {"key at row 3 is replaced in place", 3, "%DBUP_ERR%", 3, 5},
      {"lower-case key is another key", 3, "%dbup_err%", 5, 6},
      {"key without percent signs is another key", 1, "DBUP_ERR", 5, 6},
      {"no such key: appended", -1, "", 5, 6},
  };
  for (const Case& c : cases) {
    Block block(8, 5);
    if (c.existing_row >= 0) block.Set(c.existing_row, c.existing_key, "old");
    ASSERT_TRUE(SetParamValue(block.get(), "DBUP_ERR", "Broken.")) << c.what;
    EXPECT_EQ(block.get()->EntryCount, c.expected_count) << c.what;
    EXPECT_STREQ(block.Key(c.expected_row), "%DBUP_ERR%") << c.what;
    EXPECT_STREQ(block.Value(c.expected_row), "Broken.") << c.what;
    EXPECT_STREQ(FindParamValue(block.get(), "DBUP_ERR"), "Broken.") << c.what;
    if (c.existing_row >= 0 && c.expected_row != c.existing_row) {
      EXPECT_STREQ(block.Value(c.existing_row), "old") << c.what;
    }
  }
}

TEST(SetParamValueTest, EmptyTableGetsRowZero) {
  Block block(2, 0);
  ASSERT_TRUE(SetParamValue(block.get(), "DBUP_ERR", "x"));
  EXPECT_EQ(block.get()->EntryCount, 1);
  EXPECT_STREQ(block.Key(0), "%DBUP_ERR%");
  // Written a second time: still one row.
  ASSERT_TRUE(SetParamValue(block.get(), "DBUP_ERR", "y"));
  EXPECT_EQ(block.get()->EntryCount, 1);
  EXPECT_STREQ(block.Value(0), "y");
}

TEST(SetParamValueTest, NeverWritesPastASlot) {
  Block block(3, 1, 16, 8);
  std::vector<char> keys_before = block.keys_;
  ASSERT_TRUE(SetParamValue(block.get(), "DBUP_ERR", "a very long message"));
  EXPECT_STREQ(block.Value(1), "a very ") << "cut to ValueWidth - 1";
  EXPECT_EQ(block.Value(2)[0], '\x7f') << "the next slot is untouched";

  // A key slot too narrow for "%DBUP_ERR%" and its zero: nothing is written.
  Block narrow(3, 1, 10, 32);
  std::vector<char> before = narrow.keys_;
  EXPECT_FALSE(SetParamValue(narrow.get(), "DBUP_ERR", "x"));
  EXPECT_EQ(narrow.keys_, before);
  EXPECT_EQ(narrow.get()->EntryCount, 1);

  // A key slot without a terminating zero is compared within its width only.
  Block full(3, 0, 10, 32);
  std::memcpy(full.Key(0), "%DBUP_ERR%", 10);  // fills the slot, no zero
  full.get()->EntryCount = 1;
  EXPECT_FALSE(SetParamValue(full.get(), "DBUP_ERR", "x"));  // and is too narrow anyway

  // Blocks the library cannot write into at all.
  TParamBlock empty{};
  EXPECT_FALSE(SetParamValue(&empty, "DBUP_ERR", "x"));
  EXPECT_FALSE(SetParamValue(nullptr, "DBUP_ERR", "x"));
  Block negative(2, 0);
  negative.get()->EntryCount = -1;
  EXPECT_FALSE(SetParamValue(negative.get(), "DBUP_ERR", "x"));
}

// Keys and values in one allocation of exactly the size asked, so ASan sees
// any byte written past it; `keys_first` decides which array comes first.
class OneAllocation {
 public:
  OneAllocation(int rows, int used, bool keys_first, int key_width = 16, int value_width = 24)
      : bytes_(static_cast<size_t>(rows) * (key_width + value_width), '\x7f') {
    char* keys = keys_first ? bytes_.data() : bytes_.data() + rows * value_width;
    char* values = keys_first ? bytes_.data() + rows * key_width : bytes_.data();
    b_.KeyWidth = key_width;
    b_.ValueWidth = value_width;
    b_.Keys = keys;
    b_.Values = values;
    for (int i = 0; i < used; ++i) {
      std::strcpy(keys + i * key_width, ("%K" + std::to_string(i) + "%").c_str());
      std::strcpy(values + i * value_width, ("v" + std::to_string(i)).c_str());
    }
    b_.EntryCount = used;
  }
  TParamBlock* get() { return &b_; }
  std::vector<char> bytes_;

 private:
  TParamBlock b_{};
};

TEST(SetParamValueTest, AFullTableGetsNoRowAppended) {
  for (bool keys_first : {true, false}) {
    SCOPED_TRACE(keys_first ? "keys first" : "values first");
    // Three rows, three in use: the row to append would be the other array's
    // first row (keys first) or run past the allocation (values first).
    OneAllocation full(3, 3, keys_first);
    const std::vector<char> before = full.bytes_;
    EXPECT_FALSE(SetParamValue(full.get(), "DBUP_ERR", "Update0092- Unexpected exception."));
    EXPECT_EQ(full.get()->EntryCount, 3);
    EXPECT_EQ(full.bytes_, before);

    // A key already in the full table is still replaced in its own row.
    EXPECT_TRUE(SetParamValue(full.get(), "K1", "new"));
    EXPECT_EQ(full.get()->EntryCount, 3);
    EXPECT_STREQ(FindParamValue(full.get(), "K1"), "new");

    // One spare row: appended there.
    OneAllocation spare(4, 3, keys_first);
    ASSERT_TRUE(SetParamValue(spare.get(), "DBUP_ERR", "Broken."));
    EXPECT_EQ(spare.get()->EntryCount, 4);
    EXPECT_STREQ(FindParamValue(spare.get(), "DBUP_ERR"), "Broken.");
    EXPECT_STREQ(FindParamValue(spare.get(), "K0"), "v0");
  }

  // No rows at all: both arrays start at the same byte.
  std::vector<char> none(1, '\x7f');
  TParamBlock empty{};
  empty.KeyWidth = 16;
  empty.ValueWidth = 24;
  empty.Keys = empty.Values = none.data();
  EXPECT_FALSE(SetParamValue(&empty, "DBUP_ERR", "x"));
  EXPECT_EQ(empty.EntryCount, 0);
  EXPECT_EQ(none[0], '\x7f');
}

TEST(SetParamValueTest, RowsOfKeyAndValueSideBySideAppendIntoTheSpareRow) {
  // The table as an array of records { key[16]; value[48]; }: both widths are
  // the record's size and the arrays interleave.
  constexpr int kRecord = 64, kRows = 3;
  std::vector<char> records(kRows * kRecord, '\0');
  TParamBlock b{};
  b.KeyWidth = b.ValueWidth = kRecord;
  b.Keys = records.data();
  b.Values = records.data() + 16;
  std::strcpy(b.Keys, "%USER%");
  std::strcpy(b.Values, "ADMIN");
  std::strcpy(b.Keys + kRecord, "%STATION%");
  std::strcpy(b.Values + kRecord, "FRONT DESK");
  b.EntryCount = 2;
  ASSERT_TRUE(SetParamValue(&b, "DBUP_ERR", "Unable to open Revenue Codes reference file."));
  EXPECT_EQ(b.EntryCount, 3);
  EXPECT_STREQ(b.Keys + 2 * kRecord, "%DBUP_ERR%");
  EXPECT_STREQ(b.Values + 2 * kRecord, "Unable to open Revenue Codes reference file.");
  EXPECT_STREQ(b.Values + kRecord, "FRONT DESK");
}

}  // namespace
}  // namespace dbup::boundary
