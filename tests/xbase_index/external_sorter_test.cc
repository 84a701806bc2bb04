#include "xbase/external_sorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support/temp_dir.h"

namespace dbup::xbase {
namespace {

// The same records come out in the same order whether they fit in memory
// or go through many runs, sorted on one thread or two, on every pass.
TEST(ExternalSorterTest, RunsMergeToTheInMemoryOrder) {
  dbup::testing::TempDir dir;
  std::mt19937 rng(11);
  std::vector<std::string> records;
  for (int i = 0; i < 20000; ++i) {
    std::string r(12, '\0');
    for (char& c : r) c = static_cast<char>(rng() % 4);  // many ties in the prefix
    records.push_back(r);
  }
  std::vector<std::string> want = records;
  std::sort(want.begin(), want.end());
  for (int threads : {1, 2}) {
    // All in one batch; in two batches (with two threads), merged in
    // memory; in many runs.
    for (size_t budget : {size_t{64} << 20, size_t{800} << 10, size_t{64} << 10}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, budget " + std::to_string(budget));
      ExternalSorter sorter(dir.Path("run"), 12, 12, budget, threads);
      for (const std::string& r : records) ASSERT_TRUE(sorter.Add(r.data()).ok());
      ASSERT_TRUE(sorter.Finish().ok());
      EXPECT_EQ(sorter.run_count() > 1, budget < (100u << 10));
      for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(sorter.Rewind().ok());
        const char* r;
        size_t i = 0;
        while (sorter.Next(&r).ok() && r != nullptr) {
          ASSERT_LT(i, want.size());
          ASSERT_EQ(std::string(r, 12), want[i]) << i;
          ++i;
        }
        EXPECT_EQ(i, want.size());
      }
    }
  }
}

}  // namespace
}  // namespace dbup::xbase
