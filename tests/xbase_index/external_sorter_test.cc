#include "xbase/external_sorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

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

// Every record the sorter gives back, in order, over `passes` passes.
std::vector<std::string> SortAll(const std::string& prefix, size_t record_size, size_t compare_size,
                                 size_t budget, int threads,
                                 const std::vector<std::string>& records, size_t* runs = nullptr) {
  ExternalSorter sorter(prefix, record_size, compare_size, budget, threads);
  for (const std::string& r : records) {
    EXPECT_EQ(r.size(), record_size);
    EXPECT_TRUE(sorter.Add(r.data()).ok());
  }
  EXPECT_TRUE(sorter.Finish().ok());
  if (runs != nullptr) *runs = sorter.run_count();
  std::vector<std::string> out;
  EXPECT_TRUE(sorter.Rewind().ok());
  const char* r;
  while (sorter.Next(&r).ok() && r != nullptr) out.emplace_back(r, record_size);
  return out;
}

// Small sets written out with the order they must come out in: keys that
// share their first 8 or 16 bytes and differ after, equal compared bytes
// (in the order added), bytes past compare_size that do not count, record
// sizes that are no multiple of 8.
TEST(ExternalSorterTest, OrdersByComparedBytesThenByArrival) {
  struct Case {
    const char* name;
    size_t record_size, compare_size;
    std::vector<std::string> in, want;
  };
  const std::vector<Case> cases = {
      {"one record", 5, 5, {"abcde"}, {"abcde"}},
      {"numbers padded alike",
       14,
       14,
       {"     12345A001", "     12344B002", "     12345A000", "     12399A003", "     02345A004",
        "     12345B005"},
       {"     02345A004", "     12344B002", "     12345A000", "     12345A001", "     12345B005",
        "     12399A003"}},
      {"equal in the first 16 bytes",
       21,
       21,
       {"SMITH JOHN      0002z", "SMITH JOHN      0001z", "SMITH JOHN      0002a",
        "SMITH JOHNA     0000a", "SMITH JOHN      00010"},
       {"SMITH JOHN      00010", "SMITH JOHN      0001z", "SMITH JOHN      0002a",
        "SMITH JOHN      0002z", "SMITH JOHNA     0000a"}},
      {"equal compared bytes keep their order",
       6,
       4,
       {"KEY 3.", "KEY 1.", "AAAA2.", "KEY 2.", "AAAA1.", "KEY 0."},
       {"AAAA2.", "AAAA1.", "KEY 3.", "KEY 1.", "KEY 2.", "KEY 0."}},
      {"odd size, bytes past the compared ones ignored",
       13,
       11,
       {"abcdefghijkZZ", "abcdefghijjzz", "abcdefghijkAA", "abcdefghijl00", "Abcdefghijkzz"},
       {"Abcdefghijkzz", "abcdefghijjzz", "abcdefghijkZZ", "abcdefghijkAA", "abcdefghijl00"}},
      {"high bytes after low ones",
       3,
       3,
       {std::string("\xff\x00\x01", 3), std::string("\x00\xff\xff", 3),
        std::string("\x80\x00\x00", 3), std::string("\x7f\xff\xff", 3)},
       {std::string("\x00\xff\xff", 3), std::string("\x7f\xff\xff", 3),
        std::string("\x80\x00\x00", 3), std::string("\xff\x00\x01", 3)}},
  };
  dbup::testing::TempDir dir;
  for (const Case& c : cases) {
    for (int threads : {1, 2}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
      EXPECT_EQ(SortAll(dir.Path("run"), c.record_size, c.compare_size, 1 << 20, threads, c.in),
                c.want);
    }
  }
}

// Thousands of records in runs of many sizes: keys made in order (so the
// order they must come out in is the order they were made), added in a
// scrambled order. The keys share long prefixes, as padded numbers and
// names do; some are equal in every compared byte and must come out in
// the order they were added, across batches and runs too.
TEST(ExternalSorterTest, ManyKeysWithSharedPrefixes) {
  struct Shape {
    const char* name;
    size_t record_size, compare_size;
    // The i-th key in order; i / ties is what is compared.
    std::string (*make)(size_t i);
  };
  const std::vector<Shape> shapes = {
      // STR(CLAIM,10)+TYPE and a record number: 7 keys a claim, 4 of type
      // A and 3 of B.
      {"padded numbers", 15, 15,
       [](size_t i) {
         char b[64];
         std::snprintf(b, sizeof b, "%10zu%c%04zu", i / 7, "AB"[i % 7 / 4], i);
         return std::string(b, 15);
       }},
      // A name equal in its first 20 bytes, then a number: 5 equal keys
      // each (the last 4 bytes are not compared, and tell them apart).
      {"long shared names", 30, 26,
       [](size_t i) {
         char b[64];
         std::snprintf(b, sizeof b, "JOHNSON ROBERT ALLEN%06zu%04zu", i / 5, i % 5);
         return std::string(b, 30);
       }},
  };
  constexpr size_t kCount = 9001;
  dbup::testing::TempDir dir;
  for (const Shape& shape : shapes) {
    std::vector<std::string> want;
    for (size_t i = 0; i < kCount; ++i) want.push_back(shape.make(i));
    // Added in a scrambled order, except that records with equal compared
    // bytes come in the order they were made.
    std::vector<std::string> in;
    const size_t ties = shape.compare_size == shape.record_size ? 1 : 5;
    for (size_t g = 0; g < kCount / ties + 1; ++g) {
      const size_t group = g * 4099 % (kCount / ties + 1);
      for (size_t k = 0; k < ties; ++k) {
        if (group * ties + k < kCount) in.push_back(want[group * ties + k]);
      }
    }
    ASSERT_EQ(in.size(), kCount);
    for (int threads : {1, 2}) {
      for (size_t budget : {size_t{16} << 20, size_t{64} << 10}) {
        SCOPED_TRACE(std::string(shape.name) + ", " + std::to_string(threads) +
                     " threads, budget " + std::to_string(budget));
        size_t runs = 0;
        std::vector<std::string> got = SortAll(dir.Path("run"), shape.record_size,
                                               shape.compare_size, budget, threads, in, &runs);
        EXPECT_EQ(runs > 1, budget < (1u << 20));
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << i;
      }
    }
  }
}

// Keys that arrive mostly in order, as a table's claim numbers do, give
// runs that follow one another or overlap only in part; records of one run
// that come before every other run's may be handed out without comparing
// them, and that must hold across run buffers, equal keys in several runs
// and the run that ends first. Groups of 3 equal keys (the last 4 bytes are
// not compared and number the records in the order they must come out) are
// moved whole, so equal keys keep the order they were added in.
TEST(ExternalSorterTest, KeysMostlyInOrderMergeInOrder) {
  constexpr uint32_t kGroups = 7000;
  std::vector<std::string> want;
  for (uint32_t g = 0; g < kGroups; ++g) {
    for (uint32_t k = 0; k < 3; ++k) {
      std::string r(8, '\0');
      for (int b = 0; b < 4; ++b) {
        r[b] = static_cast<char>(g >> (24 - 8 * b));
        r[4 + b] = static_cast<char>((3 * g + k) >> (24 - 8 * b));
      }
      want.push_back(r);
    }
  }
  struct Arrival {
    const char* name;
    std::vector<uint32_t> groups;  // in the order they are added
  };
  std::vector<Arrival> arrivals(4);
  arrivals[0].name = "in order";
  arrivals[1].name = "blocks of 1000 groups pairwise swapped";
  arrivals[2].name = "every 10th group added last";
  for (uint32_t g = 0; g < kGroups; ++g) arrivals[0].groups.push_back(g);
  for (uint32_t b = 0; b < kGroups / 1000; ++b) {
    const uint32_t block = b % 2 == 0 ? (b + 1 < kGroups / 1000 ? b + 1 : b) : b - 1;
    for (uint32_t g = 0; g < 1000; ++g) arrivals[1].groups.push_back(block * 1000 + g);
  }
  for (uint32_t g = 0; g < kGroups; ++g) {
    if (g % 10 != 0) arrivals[2].groups.push_back(g);
  }
  for (uint32_t g = 0; g < kGroups; g += 10) arrivals[2].groups.push_back(g);
  // Descending: every run begins after the one written before it ends.
  arrivals[3].name = "in reverse order";
  for (uint32_t g = kGroups; g-- > 0;) arrivals[3].groups.push_back(g);
  dbup::testing::TempDir dir;
  for (const Arrival& a : arrivals) {
    ASSERT_EQ(a.groups.size(), kGroups) << a.name;
    std::vector<std::string> in;
    for (uint32_t g : a.groups) {
      for (uint32_t k = 0; k < 3; ++k) in.push_back(want[3 * g + k]);
    }
    for (int threads : {1, 2}) {
      SCOPED_TRACE(std::string(a.name) + ", " + std::to_string(threads) + " threads");
      size_t runs = 0;
      const std::vector<std::string> got =
          SortAll(dir.Path("run"), 8, 4, size_t{64} << 10, threads, in, &runs);
      EXPECT_GT(runs, 4u);
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << i;
    }
  }
}

// Each run's records begin alike for longer than the runs' records do
// with one another: the first letter is the same all through a run and
// differs between runs. The merge may skip only the bytes every record of
// every run shares, here none.
TEST(ExternalSorterTest, RunsAlikeWithinButNotWithOneAnother) {
  constexpr int kPerLetter = 2730;  // what one batch holds at the smallest budget
  std::vector<std::string> want;
  for (char letter = 'A'; letter <= 'F'; ++letter) {
    for (int n = 0; n < kPerLetter; ++n) {
      char b[16];
      std::snprintf(b, sizeof b, "%cSAM%04d", letter, n);
      want.emplace_back(b, 8);
    }
  }
  std::vector<std::string> in;  // letters backwards, numbers backwards
  for (int l = 5; l >= 0; --l) {
    for (int n = kPerLetter - 1; n >= 0; --n) in.push_back(want[l * kPerLetter + n]);
  }
  dbup::testing::TempDir dir;
  for (int threads : {1, 2}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    size_t runs = 0;
    const std::vector<std::string> got =
        SortAll(dir.Path("run"), 8, 8, size_t{64} << 10, threads, in, &runs);
    EXPECT_GE(runs, 6u);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << i;
  }
}

// 4 key bytes, big-endian, then 4 bytes naming the sorter.
std::string KeyedRecord(uint32_t key, uint32_t sorter) {
  std::string r(8, '\0');
  for (int b = 0; b < 4; ++b) {
    r[b] = static_cast<char>(key >> (24 - 8 * b));
    r[4 + b] = static_cast<char>(sorter >> (24 - 8 * b));
  }
  return r;
}

// Sorters share the memory the ones before them kept, as a
// rebuild's tags do: several alive at once, together needing more than is
// kept, one spilling to runs and merging while the others still hold
// theirs, each given back in turn, and the kept memory released while they
// are in use. Every sorter still gives exactly its own records in order.
TEST(ExternalSorterTest, SortersAliveTogetherAndInTurnKeepTheirOwnRecords) {
  dbup::testing::TempDir dir;
  constexpr uint32_t kRecords = 50000;
  // The keys are 0 to kRecords - 1 in a scrambled order, so the kth out
  // has key k.
  const auto record = KeyedRecord;
  const size_t kBudgets[] = {size_t{24} << 20, size_t{256} << 10, size_t{24} << 20,
                             size_t{24} << 20};
  for (int threads : {1, 2}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::to_string(threads) + " threads, round " + std::to_string(round));
      std::vector<std::unique_ptr<ExternalSorter>> sorters;
      for (size_t budget : kBudgets) {
        sorters.push_back(std::make_unique<ExternalSorter>(
            dir.Path("s" + std::to_string(sorters.size()) + "_"), 8, 4, budget, threads));
      }
      for (uint32_t i = 0; i < kRecords; ++i) {
        const uint32_t key = static_cast<uint32_t>((uint64_t{i} * 7919) % kRecords);
        for (uint32_t s = 0; s < sorters.size(); ++s) {
          ASSERT_TRUE(sorters[s]->Add(record(key, s).data()).ok());
        }
      }
      if (round == 1) ExternalSorter::ReleaseKeptMemory();
      for (uint32_t s = 0; s < sorters.size(); ++s) {
        ASSERT_TRUE(sorters[s]->Finish().ok());
        EXPECT_EQ(sorters[s]->run_count() > 1, s == 1);
        ASSERT_TRUE(sorters[s]->Rewind().ok());
        const char* r = nullptr;
        for (uint32_t k = 0; k < kRecords; ++k) {
          ASSERT_TRUE(sorters[s]->Next(&r).ok());
          ASSERT_NE(r, nullptr);
          ASSERT_EQ(std::string(r, 8), record(k, s)) << "sorter " << s << ", record " << k;
        }
        ASSERT_TRUE(sorters[s]->Next(&r).ok());
        EXPECT_EQ(r, nullptr);
        sorters[s].reset();
      }
    }
  }
}

// Sorters on two threads at once share what is kept, and a sorter may end on
// another thread than the one it began on: each still gives exactly its own
// records, and what it gave back serves the next.
TEST(ExternalSorterTest, SortersOnTwoThreadsKeepTheirOwnRecords) {
  dbup::testing::TempDir dir;
  constexpr uint32_t kRecords = 30000;
  const auto make = [&](uint32_t s) {
    auto sorter = std::make_unique<ExternalSorter>(dir.Path("t" + std::to_string(s) + "_"), 8, 4,
                                                   size_t{1} << 20, 2);
    for (uint32_t i = 0; i < kRecords; ++i) {
      const uint32_t key = static_cast<uint32_t>((uint64_t{i} * 7919) % kRecords);
      EXPECT_TRUE(sorter->Add(KeyedRecord(key, s).data()).ok());
    }
    return sorter;
  };
  const auto read = [](ExternalSorter* sorter, uint32_t s) {
    bool same = sorter->Finish().ok() && sorter->Rewind().ok();
    const char* r = nullptr;
    for (uint32_t k = 0; same && k < kRecords; ++k) {
      same = sorter->Next(&r).ok() && r != nullptr && std::string(r, 8) == KeyedRecord(k, s);
    }
    return same && sorter->Next(&r).ok() && r == nullptr;
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    bool other_ok = false;
    std::thread other([&] { other_ok = read(make(1).get(), 1); });
    EXPECT_TRUE(read(make(0).get(), 0));
    other.join();
    EXPECT_TRUE(other_ok);
    std::unique_ptr<ExternalSorter> handed = make(2);
    std::thread([&] { handed.reset(); }).join();
    EXPECT_TRUE(read(make(3).get(), 3));
  }
}

}  // namespace
}  // namespace dbup::xbase
