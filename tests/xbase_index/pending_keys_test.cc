#include "xbase/pending_keys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace dbup::xbase {
namespace {

std::vector<uint32_t> SortedRecnos(PendingKeys* keys) {
  PendingKeys::SortSpace space;
  keys->Sort(KeyType::kChar, false, &space);
  std::vector<uint32_t> out;
  for (size_t k = 0; k < keys->sorted_count(); ++k) {
    out.push_back(keys->recno(keys->sorted_slot(k)));
    // Callers read the first eight bytes from the head, whatever the sort
    // used it for on the way.
    EXPECT_EQ(keys->sorted_prefix(k), PendingKeys::Prefix(keys->sortable(k))) << "entry " << k;
  }
  return out;
}

// Many held keys that agree on all but their last bytes, some of them equal
// (a blank or repeated field in most rows): they sort by those last bytes,
// and equal keys by record number.
TEST(PendingKeysTest, KeysAlikeButForTheirLastBytesSortByThemThenByRecord) {
  const std::string same = "SAME TEXT IN THE FIRST THIRTY-SIX ..";  // 36 bytes
  ASSERT_EQ(same.size(), 36u);
  PendingKeys keys;
  // Record 1 + i holds 99 - i / 3 in its last four bytes: 99, 99, 99, 98, ...
  // Records 301 to 310 are not in the tag.
  for (int i = 0; i < 310; ++i) {
    char tail[8];
    std::snprintf(tail, sizeof tail, "%04d", 99 - i / 3);
    keys.Add(1 + static_cast<uint32_t>(i), same + tail, i < 300);
  }
  std::vector<uint32_t> want;
  for (uint32_t v = 0; v < 100; ++v) {
    const uint32_t first = 298 - 3 * v;  // records 298, 299, 300 hold 0
    want.insert(want.end(), {first, first + 1, first + 2});
  }
  EXPECT_EQ(SortedRecnos(&keys), want);
}

TEST(PendingKeysTest, OneKeyAmongManyEqualOnesTakesItsPlace) {
  const std::string low(40, 'A');
  for (const std::string& odd : {std::string(39, 'A') + "B", std::string(39, 'A') + "0"}) {
    SCOPED_TRACE(odd);
    PendingKeys keys;
    keys.Add(1, odd, true);
    for (uint32_t r = 2; r <= 201; ++r) keys.Add(r, low, true);
    std::vector<uint32_t> want;
    if (odd < low) want.push_back(1);
    for (uint32_t r = 2; r <= 201; ++r) want.push_back(r);
    if (odd > low) want.push_back(1);
    EXPECT_EQ(SortedRecnos(&keys), want);
  }
}

}  // namespace
}  // namespace dbup::xbase
