#include "xbase/mdx_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "foreign_keys.h"
#include "mem_table.h"
#include "platform/coding.h"
#include "platform/path.h"
#include "support/fault_env.h"
#include "support/temp_dir.h"

namespace dbup::xbase {
namespace {

using testing::MemTable;

// Entries a tag must hold, computed from the records the slow, obvious way.
std::vector<std::pair<std::string, uint32_t>> Expected(const MemTable& t, const Tag& tag) {
  std::vector<std::pair<std::string, uint32_t>> out;
  for (uint32_t r = 1; r <= t.count(); ++r) {
    std::string key;
    bool in = false;
    EXPECT_TRUE(tag.KeyFor(t.Record(r), &key, &in).ok());
    if (in) out.emplace_back(key, r);
  }
  std::stable_sort(out.begin(), out.end(),
                   [&](const auto& a, const auto& b) { return tag.Compare(a.first, b.first) < 0; });
  if (tag.unique()) {
    auto last = std::unique(out.begin(), out.end(), [&](const auto& a, const auto& b) {
      return tag.Compare(a.first, b.first) == 0;
    });
    out.erase(last, out.end());
  }
  return out;
}

void ExpectTagHolds(MdxFile* mdx, const MemTable& t, const char* tag_name) {
  Tag* tag = mdx->FindTag(tag_name);
  ASSERT_NE(tag, nullptr) << tag_name;
  std::vector<TagEntry> got;
  Status rs = mdx->ReadAll(tag, &got);
  ASSERT_TRUE(rs.ok()) << rs.ToString();
  auto want = Expected(t, *tag);
  ASSERT_EQ(got.size(), want.size()) << tag_name;
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].key, want[i].first) << tag_name << " entry " << i;
    ASSERT_EQ(got[i].recno, want[i].second) << tag_name << " entry " << i;
  }
}

// Under key maintenance a unique tag keeps the key of the record that got it
// first, and loses it when that record changes (as dBASE does), so only its
// soundness can be checked: distinct keys in order, each its record's key.
void ExpectUniqueTagSound(MdxFile* mdx, const MemTable& t, const char* tag_name) {
  Tag* tag = mdx->FindTag(tag_name);
  std::vector<TagEntry> got;
  ASSERT_TRUE(mdx->ReadAll(tag, &got).ok());
  for (size_t i = 0; i < got.size(); ++i) {
    std::string key;
    bool in = false;
    ASSERT_TRUE(tag->KeyFor(t.Record(got[i].recno), &key, &in).ok());
    EXPECT_EQ(key, got[i].key) << tag_name << " entry " << i;
    if (i > 0) {
      EXPECT_LT(tag->Compare(got[i - 1].key, got[i].key), 0) << tag_name << " entry " << i;
    }
  }
}

// Every block of a closed index, read from its bytes: the tag headers, the
// nodes of each tag's tree and the free list's chain are each block once, and
// together every block the header counts. A block in two of them would be
// overwritten while still used; one in none is lost to the file.
void ExpectBlocksAccounted(const std::string& path) {
  std::string f;
  ASSERT_TRUE(ReadFileToString(path, &f).ok());
  ASSERT_GE(f.size(), 2048u);
  const uint32_t pages = DecodeFixed32(f.data() + 32);
  ASSERT_EQ(f.size(), uint64_t{pages} * 512);
  std::map<uint32_t, std::string> owner;  // block page -> what holds it
  auto claim = [&](uint32_t page, const std::string& what) {
    ASSERT_TRUE(page >= 4 && page % 2 == 0 && page + 2 <= pages) << what << " at page " << page;
    auto [it, fresh] = owner.emplace(page, what);
    ASSERT_TRUE(fresh) << "page " << page << " is in " << it->second << " and in " << what;
  };
  for (int t = 0; t < DecodeFixed16(f.data() + 28); ++t) {
    const uint32_t header = DecodeFixed32(f.data() + 544 + 32 * t);
    const std::string name(f.data() + 548 + 32 * t);
    ASSERT_NO_FATAL_FAILURE(claim(header, name + " header"));
    const char* h = f.data() + uint64_t{header} * 512;
    const int item = DecodeFixed16(h + 18);
    std::vector<uint32_t> nodes = {DecodeFixed32(h)};
    while (!nodes.empty()) {
      const uint32_t page = nodes.back();
      nodes.pop_back();
      ASSERT_NO_FATAL_FAILURE(claim(page, name + " tree"));
      const char* d = f.data() + uint64_t{page} * 512;
      const uint32_t n = DecodeFixed32(d);
      const uint32_t last = DecodeFixed32(d + 8 + n * item);
      if (last == 0) continue;  // a leaf
      for (uint32_t i = 0; i < n; ++i) nodes.push_back(DecodeFixed32(d + 8 + i * item));
      nodes.push_back(last);
    }
  }
  uint32_t free_page = DecodeFixed32(f.data() + 36);
  const uint32_t free_count = DecodeFixed32(f.data() + 40);
  for (uint32_t i = 0; i < free_count; ++i) {
    ASSERT_NO_FATAL_FAILURE(claim(free_page, "the free list"));
    free_page = DecodeFixed32(f.data() + uint64_t{free_page} * 512 + 4);
  }
  EXPECT_EQ(owner.size(), (pages - 4) / 2) << "blocks lost to the file";
}

class MdxFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table_.AddField("NAME", 'C', 10);
    table_.AddField("AMT", 'N', 8, 2);
    table_.AddField("DUE", 'D', 8);
    table_.AddField("CLAIM", 'N', 10);
    table_.AddField("TYPE", 'C', 2);
    path_ = dir_.Path("CUST.MDX");
  }

  void FillRandom(int n, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < n; ++i) table_.Append(RandomValues(rng), rng() % 10 == 0);
  }

  std::vector<std::string> RandomValues(std::mt19937& rng) {
    static const char* names[] = {"Miller", "Adams", "Baker", "adams", "Zed", "", "Ng", "Ortiz"};
    std::string name = std::string(names[rng() % 8]) + std::to_string(rng() % 7);
    std::string amt = DecimalNumber::FromInt(static_cast<int>(rng() % 20001) - 10000)
                          .Divide(DecimalNumber::FromInt(100), &ok_)
                          .ToFixed(2);
    std::string due = rng() % 9 == 0 ? "" : DtosFromJulianDay(2440000 + rng() % 20000);
    return {name, amt, due, std::to_string(rng() % 500), rng() % 2 ? "A" : "B"};
  }

  std::vector<TagSpec> Specs() {
    return {
        {"NAME", "UPPER(NAME)", "", false, false},
        {"AMT", "AMT", "", false, false},
        {"DUE", "DUE", ".NOT. DELETED()", false, false},
        {"CLMTYPE", "STR(CLAIM,10)+TYPE", "", false, false},
        {"UNAME", "NAME", "", true, false},
        {"DAMT", "AMT", "AMT > 0", false, true},
    };
  }

  void ExpectAllTags(MdxFile* mdx, bool maintained = false) {
    for (const TagSpec& s : Specs()) {
      if (maintained && s.unique) {
        ExpectUniqueTagSound(mdx, table_, s.name.c_str());
      } else {
        ExpectTagHolds(mdx, table_, s.name.c_str());
      }
    }
  }

  bool ok_ = false;
  dbup::testing::TempDir dir_;
  MemTable table_;
  std::string path_;
};

TEST_F(MdxFileTest, RebuildSortsEveryTagAndSurvivesReopen) {
  FillRandom(3000, 1);
  std::unique_ptr<MdxFile> mdx;
  ASSERT_TRUE(MdxFile::Create(path_, "CUST", table_.layout(), Specs(), 0, &mdx).ok());
  ASSERT_TRUE(mdx->Rebuild(table_.Scan()).ok());
  ExpectAllTags(mdx.get());
  ASSERT_TRUE(mdx->Close().ok());

  ASSERT_TRUE(MdxFile::Open(path_, false, &mdx).ok());
  ASSERT_TRUE(mdx->Bind(table_.layout()).ok());
  EXPECT_EQ(mdx->tag_count(), 6);
  EXPECT_TRUE(mdx->FindTag("damt")->descending());
  EXPECT_TRUE(mdx->FindTag("UNAME")->unique());
  EXPECT_EQ(mdx->FindTag("DUE")->filter_text(), ".NOT. DELETED()");
  ExpectAllTags(mdx.get());
  uint64_t size = 0;
  ASSERT_TRUE(Env::Current()->GetFileSize(path_, &size).ok());
  EXPECT_EQ(size, uint64_t{mdx->page_count()} * 512);
}

// A rebuild writes the new index beside the old one and renames it into
// place when complete: a failure at any file operation of it leaves the old
// index byte for byte (or, past the rename, the whole new one), no stray
// file, and an index that a second rebuild puts right.
TEST_F(MdxFileTest, AnInterruptedRebuildLeavesTheOldIndexWhole) {
  FillRandom(1600, 3);
  std::unique_ptr<MdxFile> mdx;
  ASSERT_TRUE(MdxFile::Create(path_, "CUST", table_.layout(), Specs(), 0, &mdx).ok());
  ASSERT_TRUE(mdx->Rebuild(table_.Scan()).ok());
  ASSERT_TRUE(mdx->Close().ok());
  std::string old_bytes;
  ASSERT_TRUE(ReadFileToString(path_, &old_bytes).ok());
  // Records that changed behind the index's back, so the rebuild differs.
  for (uint32_t r = 1; r <= 300; ++r) table_.Set(r, {"Changed" + std::to_string(r), "1.00"});
  // A small budget makes the sort spill runs, so their files are swept too.
  const size_t budget = 32u << 10;
  auto open = [&](std::unique_ptr<MdxFile>* m) {
    ASSERT_TRUE(MdxFile::Open(path_, false, m).ok());
    ASSERT_TRUE((*m)->Bind(table_.layout()).ok());
  };
  // Rebuilds with the fault armed (op, nth; none for nth 0) and checks what
  // is left; *calls: each kind's calls of the rebuild.
  auto rebuild = [&](dbup::testing::FaultOp op, int nth, Status* result,
                     std::map<dbup::testing::FaultOp, int>* calls) {
    dbup::testing::FaultEnv env;
    ScopedEnv scoped(&env);
    std::unique_ptr<MdxFile> m;
    open(&m);
    m->set_sort_threads(1);
    auto before = env;
    if (nth > 0) env.FailNth(op, "*", nth);
    *result = m->Rebuild(table_.Scan(), budget);
    for (int k = 0; k < static_cast<int>(dbup::testing::FaultOp::kCount_); ++k) {
      const auto kind = static_cast<dbup::testing::FaultOp>(k);
      (*calls)[kind] = env.calls(kind) - before.calls(kind);
    }
    if (!result->ok()) {
      EXPECT_TRUE(env.fired()) << result->ToString();
    } else if (env.fired()) {
      // Files that are only read, or thrown away, may fail to close unheeded.
      EXPECT_EQ(op, dbup::testing::FaultOp::kClose);
    }
    env.ClearFaults();
    if (!result->ok()) {
      std::string bytes;
      ASSERT_TRUE(ReadFileToString(path_, &bytes).ok());
      if (bytes != old_bytes) {  // past the rename: the whole new index
        std::unique_ptr<MdxFile> now;
        open(&now);
        ExpectAllTags(now.get());
      }
      Status again = m->Rebuild(table_.Scan(), budget);
      if (!again.ok()) {  // only where the renamed file could not be reopened
        EXPECT_NE(bytes, old_bytes) << again.ToString();
        open(&m);
        ASSERT_TRUE(m->Rebuild(table_.Scan(), budget).ok());
      }
    }
    ExpectAllTags(m.get());
    ASSERT_TRUE(m->Close().ok());
    std::vector<std::string> names;
    ASSERT_TRUE(Env::Current()->ListDirectory(dir_.path(), ListFilter::kAll, &names).ok());
    EXPECT_EQ(names, std::vector<std::string>{"CUST.MDX"});
    ASSERT_TRUE(WriteStringToFile(path_, old_bytes).ok());
  };
  using dbup::testing::FaultOp;
  const FaultOp ops[] = {FaultOp::kOpen,   FaultOp::kCreate,       FaultOp::kRead,
                         FaultOp::kWrite,  FaultOp::kSync,         FaultOp::kClose,
                         FaultOp::kRename, FaultOp::kSyncDirectory};
  std::map<FaultOp, int> calls, ignored;
  Status s;
  rebuild(FaultOp::kWrite, 0, &s, &calls);
  ASSERT_TRUE(s.ok()) << s.ToString();
  ASSERT_GT(calls[FaultOp::kCreate], 2);  // runs were spilled
  ASSERT_GT(calls[FaultOp::kWrite], 10);
  int failed = 0;
  for (FaultOp op : ops) {
    // Every write; of the other kinds the first few, the last and a spread.
    const int step = op == FaultOp::kWrite ? 1 : std::max(1, calls[op] / 8);
    for (int nth = 1; nth <= calls[op]; nth += nth < 4 || nth + step > calls[op] ? 1 : step) {
      SCOPED_TRACE("operation " + std::to_string(static_cast<int>(op)) + ", call " +
                   std::to_string(nth));
      rebuild(op, nth, &s, &ignored);
      failed += s.ok() ? 0 : 1;
    }
  }
  EXPECT_GT(failed, calls[FaultOp::kWrite]);
}

// A rebuild cut off before its rename leaves its file beside the index; the
// next rebuild writes over it from the start, never after what it holds.
TEST_F(MdxFileTest, ARebuildWritesOverWhatAnInterruptedOneLeft) {
  FillRandom(500, 5);
  std::unique_ptr<MdxFile> mdx;
  ASSERT_TRUE(MdxFile::Create(path_, "CUST", table_.layout(), Specs(), 0, &mdx).ok());
  ASSERT_TRUE(mdx->Close().ok());
  const std::string leftover = path_ + kDurableTempSuffix;
  ASSERT_TRUE(WriteStringToFile(leftover, std::string(1u << 20, 'x')).ok());
  ASSERT_TRUE(MdxFile::Open(path_, false, &mdx).ok());
  ASSERT_TRUE(mdx->Bind(table_.layout()).ok());
  ASSERT_TRUE(mdx->Rebuild(table_.Scan()).ok());
  ASSERT_TRUE(mdx->Close().ok());
  EXPECT_FALSE(Env::Current()->FileExists(leftover));
  ASSERT_TRUE(MdxFile::Open(path_, false, &mdx).ok());
  ASSERT_TRUE(mdx->Bind(table_.layout()).ok());
  ExpectAllTags(mdx.get());
  uint64_t size = 0;
  ASSERT_TRUE(Env::Current()->GetFileSize(path_, &size).ok());
  EXPECT_EQ(size, uint64_t{mdx->page_count()} * 512);
  EXPECT_LT(size, uint64_t{1} << 20);
}

// A truncated file: while every tag header survives, the index opens with
// the cut-off tag marked damaged, refuses whatever needs that tree and any
// key change, and a rebuild makes it whole. A cut into a tag header leaves
// nothing to rebuild from, so the file is refused.
// A rebuild that sorts on two threads writes the file a single thread
// writes, byte for byte, whether its keys fit in memory or go through runs.
TEST_F(MdxFileTest, RebuildOnTwoThreadsWritesTheSameBytes) {
  FillRandom(30000, 12);
  std::unique_ptr<MdxFile> mdx;
  ASSERT_TRUE(MdxFile::Create(path_, "CUST", table_.layout(), Specs(), 0, &mdx).ok());
  // The dates a rebuild stamps are left out: a run may pass midnight.
  auto bytes = [&] {
    std::string b;
    EXPECT_TRUE(ReadFileToString(path_, &b).ok());
    std::fill_n(b.begin() + 44, 3, '\0');
    for (int t = 0; t < mdx->tag_count(); ++t) {
      const uint32_t page = DecodeFixed32(b.data() + 544 + 32 * t);
      std::fill_n(b.begin() + page * kMdxPageSize + 257, 3, '\0');
    }
    return b;
  };
  for (size_t budget : {size_t{16} << 20, size_t{96} << 10}) {
    SCOPED_TRACE(budget);
    std::string one;
    for (int threads : {1, 2}) {
      mdx->set_sort_threads(threads);
      ASSERT_TRUE(mdx->Rebuild(table_.Scan(), budget).ok());
      ASSERT_TRUE(mdx->Flush().ok());
      if (threads == 1) {
        one = bytes();
      } else {
        EXPECT_TRUE(bytes() == one) << "the files differ";
      }
    }
  }
  ExpectAllTags(mdx.get());
}

TEST_F(MdxFileTest, TruncatedTreeOpensDamagedAndRebuildRepairsIt) {
  FillRandom(3000, 4);
  std::unique_ptr<MdxFile> mdx;
  ASSERT_TRUE(MdxFile::Create(path_, "CUST", table_.layout(), Specs(), 0, &mdx).ok());
  ASSERT_TRUE(mdx->Rebuild(table_.Scan()).ok());
  const uint64_t block = mdx->block_size();
  ASSERT_TRUE(mdx->Close().ok());
  std::string good;
  ASSERT_TRUE(ReadFileToString(path_, &good).ok());
  // Tags are written one after another, each header before its tree; the
  // tag table gives the last header's page.
  uint64_t last_header = 0;
  for (int b = 3; b >= 0; --b)
    last_header = last_header << 8 | static_cast<unsigned char>(good[544 + 32 * 5 + b]);
  ASSERT_GT(good.size(), last_header * 512 + block);

  struct Case {
    const char* what;
    uint64_t size;
    bool opens;
  } cases[] = {
      {"last page cut off", good.size() - 512, true},
      {"whole last tree cut off", last_header * 512 + block, true},
      {"inside the last tag header", last_header * 512 + 300, false},
      {"inside the file header", 1024, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteStringToFile(path_, good.substr(0, c.size)).ok());
    Status s = MdxFile::Open(path_, false, &mdx);
    if (!c.opens) {
      EXPECT_TRUE(s.IsCorruption()) << s.ToString();
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.ToString();
    ASSERT_TRUE(mdx->Bind(table_.layout()).ok());
    Tag* cut = mdx->tag(mdx->tag_count() - 1);
    EXPECT_TRUE(cut->damaged());
    EXPECT_FALSE(mdx->tag(0)->damaged());
    ExpectTagHolds(mdx.get(), table_, "NAME");  // the intact tags still read
    TagCursor c1;
    bool found = false;
    std::vector<TagEntry> all;
    const RecordRef rec = table_.Record(1);
    const Status refused[] = {
        mdx->Seek(cut, "1", &c1, &found),
        mdx->First(cut, &c1),
        mdx->Last(cut, &c1),
        mdx->ReadAll(cut, &all),
        mdx->UpdateRecord(nullptr, rec),
        mdx->InsertKey(mdx->tag(0), "ADAMS", 9999),  // could land where the cut tree points
        mdx->RemoveKey(mdx->tag(0), "ADAMS", 1),
    };
    for (const Status& r : refused) {
      EXPECT_TRUE(r.IsCorruption()) << r.ToString();
      EXPECT_NE(r.message().find(path_), std::string::npos) << r.ToString();
    }
    EXPECT_TRUE(c1.eof);
    ASSERT_TRUE(mdx->Close().ok());
    std::string after;
    ASSERT_TRUE(ReadFileToString(path_, &after).ok());
    EXPECT_EQ(after, good.substr(0, c.size));  // nothing written into it

    ASSERT_TRUE(MdxFile::Open(path_, false, &mdx).ok());
    ASSERT_TRUE(mdx->Bind(table_.layout()).ok());
    ASSERT_TRUE(mdx->Rebuild(table_.Scan()).ok());
    EXPECT_FALSE(mdx->tag(mdx->tag_count() - 1)->damaged());
    ASSERT_TRUE(mdx->InsertKey(mdx->tag(0), "ADAMS", 9999).ok());  // changes allowed again
    ASSERT_TRUE(mdx->RemoveKey(mdx->tag(0), "ADAMS", 9999).ok());
    ASSERT_TRUE(mdx->Close().ok());
    ASSERT_TRUE(MdxFile::Open(path_, false, &mdx).ok());
    ASSERT_TRUE(mdx->Bind(table_.layout()).ok());
    ExpectAllTags(mdx.get());
    ASSERT_TRUE(mdx->Close().ok());
  }
}

TEST_F(MdxFileTest, SmallBudgetMergesRunsFromTemporaryFiles) {
  FillRandom(5000, 2);
  std::unique_ptr<MdxFile> mdx;
  ASSERT_TRUE(MdxFile::Create(path_, "CUST", table_.layout(), Specs(), 0, &mdx).ok());
  ASSERT_TRUE(mdx->Rebuild(table_.Scan(), 64 * 1024).ok());
  ExpectAllTags(mdx.get());
  std::vector<std::string> names;
  ASSERT_TRUE(Env::Current()->ListDirectory(dir_.path(), ListFilter::kAll, &names).ok());
  EXPECT_EQ(names, std::vector<std::string>{"CUST.MDX"});  // no sort runs left behind
}

// Appends, changed records and deletions, checked against a full rebuild of
// the same records after every batch.
TEST_F(MdxFileTest, KeyMaintenanceMatchesRebuild) {
  std::unique_ptr<MdxFile> mdx;
  ASSERT_TRUE(MdxFile::Create(path_, "CUST", table_.layout(), Specs(), 0, &mdx).ok());
  mdx->set_cache_blocks(8);  // changed blocks go out to the file and come back
  std::mt19937 rng(3);
  for (int batch = 0; batch < 4; ++batch) {
    for (int i = 0; i < 1500; ++i) {
      if (table_.count() > 0 && rng() % 3 == 0) {
        uint32_t r = 1 + rng() % table_.count();
        std::string before(table_.Record(r).data, table_.layout().record_length);
        table_.Set(r, RandomValues(rng), rng() % 10 == 0);
        RecordRef old{before.data(), r};
        ASSERT_TRUE(mdx->UpdateRecord(&old, table_.Record(r)).ok());
      } else {
        uint32_t r = table_.Append(RandomValues(rng));
        ASSERT_TRUE(mdx->UpdateRecord(nullptr, table_.Record(r)).ok());
      }
    }
    ExpectAllTags(mdx.get(), /*maintained=*/true);
  }
  ASSERT_TRUE(mdx->Close().ok());
  ExpectBlocksAccounted(path_);
  ASSERT_TRUE(MdxFile::Open(path_, false, &mdx).ok());
  ASSERT_TRUE(mdx->Bind(table_.layout()).ok());
  ExpectAllTags(mdx.get(), /*maintained=*/true);
}

// Appended records' keys wait outside the trees up to a bound: whether they
// go in at every append, in small batches or only when a tag is read, every
// seek right after an append finds the new key and every tag holds what a
// rebuild would.
TEST_F(MdxFileTest, HeldBackKeysReachEveryReadWhateverTheBound) {
  for (size_t bound : {size_t{0}, size_t{300}, size_t{8} << 20}) {
    SCOPED_TRACE(bound);
    // Each bound starts from an index of the records so far.
    std::unique_ptr<MdxFile> mdx;
    ASSERT_TRUE(MdxFile::Create(path_, "CUST", table_.layout(), Specs(), 0, &mdx).ok());
    ASSERT_TRUE(mdx->Rebuild(table_.Scan()).ok());
    mdx->set_pending_bytes(bound);
    mdx->set_cache_blocks(8);
    Tag* claims = mdx->FindTag("CLMTYPE");
    std::mt19937 rng(static_cast<uint32_t>(bound));
    for (int i = 1; i <= 1500; ++i) {
      const uint32_t blank = table_.Append({});
      ASSERT_TRUE(mdx->UpdateRecord(nullptr, table_.Record(blank)).ok());
      // Written once or twice before anything reads, as a record is filled.
      for (int w = 0; w < 1 + i % 2; ++w) {
        std::string before(table_.Record(blank).data, table_.layout().record_length);
        table_.Set(blank, RandomValues(rng), rng() % 10 == 0);
        RecordRef old{before.data(), blank};
        ASSERT_TRUE(mdx->UpdateRecord(&old, table_.Record(blank)).ok());
      }
      if (i % 37 == 0) {
        std::string key;
        bool in = false, found = false;
        ASSERT_TRUE(claims->KeyFor(table_.Record(blank), &key, &in).ok());
        TagCursor c;
        ASSERT_TRUE(mdx->SeekEntry(claims, key, blank, &c).ok());
        ASSERT_FALSE(c.eof);
        EXPECT_EQ(c.recno, blank);
        ASSERT_TRUE(mdx->Seek(claims, key, &c, &found).ok());
        EXPECT_TRUE(found);
      }
      if (i % 500 == 0) ExpectAllTags(mdx.get(), /*maintained=*/true);
    }
    ASSERT_TRUE(mdx->Close().ok());
    ExpectBlocksAccounted(path_);
    ASSERT_TRUE(MdxFile::Open(path_, false, &mdx).ok());
    ASSERT_TRUE(mdx->Bind(table_.layout()).ok());
    ExpectAllTags(mdx.get(), /*maintained=*/true);
  }
}

// Held keys go in by merging them with the tree's entries when they are
// many: the tags then hold exactly what inserting each key as its record
// was written gives, entry for entry, in every order the keys may arrive in
// and however full the tree already was.
TEST_F(MdxFileTest, MergedHeldKeysMatchKeysInsertedOneByOne) {
  struct Case {
    const char* name;
    int existing;  // records indexed before the appends
    int appended;
    int order;  // 0 random, 1 ascending claims, 2 one key for all
    size_t cache_blocks;
    size_t bound;  // held-key bytes before they go in
  } cases[] = {
      {"into an empty index", 0, 3000, 0, 1024, 8u << 20},
      {"into a filled index", 3000, 3000, 0, 1024, 8u << 20},
      {"a few beside many", 6000, 700, 0, 1024, 8u << 20},
      {"ascending, small cache", 2000, 4000, 1, 8, 8u << 20},
      {"one key, many batches", 1000, 4000, 2, 8, 20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemTable table;
    table.AddField("NAME", 'C', 10);
    table.AddField("AMT", 'N', 8, 2);
    table.AddField("DUE", 'D', 8);
    table.AddField("CLAIM", 'N', 10);
    table.AddField("TYPE", 'C', 2);
    std::mt19937 rng(7);
    for (int i = 0; i < c.existing; ++i) table.Append(RandomValues(rng), rng() % 10 == 0);
    std::vector<std::pair<std::vector<std::string>, bool>> rows;  // values, deleted
    for (int i = 0; i < c.appended; ++i) {
      std::vector<std::string> row = RandomValues(rng);
      if (c.order == 1) row[3] = std::to_string(1000 + i);
      if (c.order == 2) row = {"Same", "1.00", "20240131", "7", "A"};
      rows.emplace_back(row, rng() % 10 == 0);
    }
    // held: the keys wait and go in together; one_by_one: a zero bound
    // puts each key into the tree as its record is written.
    std::vector<std::vector<TagEntry>> held, one_by_one;
    for (bool hold : {true, false}) {
      MemTable t = table;
      std::unique_ptr<MdxFile> mdx;
      ASSERT_TRUE(MdxFile::Create(path_, "CUST", t.layout(), Specs(), 0, &mdx).ok());
      ASSERT_TRUE(mdx->Rebuild(t.Scan()).ok());
      mdx->set_cache_blocks(c.cache_blocks);
      mdx->set_pending_bytes(hold ? c.bound : 0);
      for (const auto& [row, deleted] : rows) {
        const uint32_t r = t.Append({});
        ASSERT_TRUE(mdx->UpdateRecord(nullptr, t.Record(r)).ok());
        std::string before(t.Record(r).data, t.layout().record_length);
        t.Set(r, row, deleted);
        RecordRef old{before.data(), r};
        ASSERT_TRUE(mdx->UpdateRecord(&old, t.Record(r)).ok());
      }
      ASSERT_TRUE(mdx->Close().ok());
      ExpectBlocksAccounted(path_);
      ASSERT_TRUE(MdxFile::Open(path_, false, &mdx).ok());
      ASSERT_TRUE(mdx->Bind(t.layout()).ok());
      auto& out = hold ? held : one_by_one;
      for (const TagSpec& spec : Specs()) {
        out.emplace_back();
        ASSERT_TRUE(mdx->ReadAll(mdx->FindTag(spec.name), &out.back()).ok());
        if (!spec.unique) ExpectTagHolds(mdx.get(), t, spec.name.c_str());
      }
      ASSERT_TRUE(mdx->Close().ok());
    }
    ASSERT_EQ(held.size(), one_by_one.size());
    for (size_t i = 0; i < held.size(); ++i) {
      SCOPED_TRACE(Specs()[i].name);
      ASSERT_EQ(held[i].size(), one_by_one[i].size());
      for (size_t e = 0; e < held[i].size(); ++e) {
        ASSERT_EQ(held[i][e].key, one_by_one[i][e].key) << "entry " << e;
        ASSERT_EQ(held[i][e].recno, one_by_one[i][e].recno) << "entry " << e;
      }
    }
  }
}

// A merge that fails part way, on a read or a write, leaves the old trees
// and the held keys as they were: the next flush puts every key in.
TEST_F(MdxFileTest, AFailedMergeLosesNoKey) {
  FillRandom(2000, 9);
  // The index as built, reopened with nothing cached, and the held keys of
  // 2500 appends; returns the table with them.
  auto hold = [&](std::unique_ptr<MdxFile>* mdx) {
    MemTable t = table_;
    std::unique_ptr<MdxFile> built;
    EXPECT_TRUE(MdxFile::Create(path_, "CUST", t.layout(), Specs(), 0, &built).ok());
    EXPECT_TRUE(built->Rebuild(t.Scan()).ok());
    EXPECT_TRUE(built->Close().ok());
    EXPECT_TRUE(MdxFile::Open(path_, false, mdx).ok());
    EXPECT_TRUE((*mdx)->Bind(t.layout()).ok());
    (*mdx)->set_cache_blocks(16);
    std::mt19937 rng(7);
    for (int i = 0; i < 2500; ++i) {
      EXPECT_TRUE((*mdx)->UpdateRecord(nullptr, t.Record(t.Append(RandomValues(rng)))).ok());
    }
    return t;
  };
  for (dbup::testing::FaultOp op :
       {dbup::testing::FaultOp::kWrite, dbup::testing::FaultOp::kRead}) {
    // The merges' calls of this kind in a clean flush, to place faults among.
    int calls = 0;
    {
      dbup::testing::FaultEnv env;
      ScopedEnv scoped(&env);
      std::unique_ptr<MdxFile> mdx;
      hold(&mdx);
      const int before = env.calls(op);
      ASSERT_TRUE(mdx->Flush().ok());
      calls = env.calls(op) - before;
      ASSERT_TRUE(mdx->Close().ok());
    }
    ASSERT_GE(calls, 3);
    for (int nth : {1, 2, 3, 5, 8, 13, 40, calls / 2, calls}) {
      if (nth > calls) continue;
      SCOPED_TRACE(std::to_string(static_cast<int>(op)) + " call " + std::to_string(nth));
      dbup::testing::FaultEnv env;
      ScopedEnv scoped(&env);
      std::unique_ptr<MdxFile> mdx;
      MemTable t = hold(&mdx);
      env.FailNth(op, "*", nth);
      EXPECT_FALSE(mdx->Flush().ok());
      EXPECT_EQ(env.failures(), 1);
      env.ClearFaults();
      ASSERT_TRUE(mdx->Flush().ok());
      for (const TagSpec& spec : Specs()) {
        if (!spec.unique) ExpectTagHolds(mdx.get(), t, spec.name.c_str());
      }
      ASSERT_TRUE(mdx->Close().ok());
      ExpectBlocksAccounted(path_);
    }
  }
}

// The leaves of a closed index's tag in key order, each as its page and
// key count, read from the file's bytes.
std::vector<std::pair<uint32_t, uint32_t>> LeavesOf(const std::string& path, int tag) {
  std::string f;
  EXPECT_TRUE(ReadFileToString(path, &f).ok());
  const char* h = f.data() + uint64_t{DecodeFixed32(f.data() + 544 + 32 * tag)} * 512;
  const int item = DecodeFixed16(h + 18);
  std::vector<std::pair<uint32_t, uint32_t>> leaves;
  std::vector<uint32_t> stack = {DecodeFixed32(h)};
  while (!stack.empty()) {
    const uint32_t page = stack.back();
    stack.pop_back();
    const char* d = f.data() + uint64_t{page} * 512;
    const uint32_t n = DecodeFixed32(d);
    if (DecodeFixed32(d + 8 + n * item) == 0) {
      leaves.emplace_back(page, n);
      continue;
    }
    for (uint32_t i = n + 1; i-- > 0;) stack.push_back(DecodeFixed32(d + 8 + i * item));
  }
  return leaves;
}

// A merge writes anew only the leaves its held keys fall into: the others
// stay in their blocks, and keys past the last entry go into leaves of
// their own after it. In a descending tag with a FOR condition the held
// keys come first and between, and those the condition leaves out stay
// out. No leaf is left less than half full.
TEST_F(MdxFileTest, AMergeRewritesOnlyTheLeavesItsKeysFallInto) {
  MemTable t;
  t.AddField("NAME", 'C', 10);
  t.AddField("SEQ", 'N', 4);
  auto name = [](int i) {
    char k[11];
    std::snprintf(k, sizeof k, "K%03d", i);
    return std::string(k);
  };
  for (int i = 0; i < 300; ++i) t.Append({name(i), "1"});  // records 1-300
  const std::vector<TagSpec> specs = {{"NAME", "NAME", "", false, false},
                                      {"DNAME", "NAME", "SEQ > 0", false, true}};
  std::unique_ptr<MdxFile> mdx;
  ASSERT_TRUE(MdxFile::Create(path_, "CUST", t.layout(), specs, 0, &mdx).ok());
  ASSERT_TRUE(mdx->Rebuild(t.Scan()).ok());
  ASSERT_TRUE(mdx->Close().ok());
  // 63 keys a leaf: five leaves of 60 in each tag.
  const auto name_before = LeavesOf(path_, 0), dname_before = LeavesOf(path_, 1);
  ASSERT_EQ(name_before.size(), 5u);
  ASSERT_EQ(dname_before.size(), 5u);

  ASSERT_TRUE(MdxFile::Open(path_, false, &mdx).ok());
  ASSERT_TRUE(mdx->Bind(t.layout()).ok());
  // Records 301-370: K150 again, every other one left out of DNAME; then
  // 371-410: K400 to K439, past every key.
  for (int i = 0; i < 70; ++i) {
    ASSERT_TRUE(mdx->UpdateRecord(nullptr, t.Record(t.Append({"K150", i % 2 ? "1" : "0"}))).ok());
  }
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(mdx->UpdateRecord(nullptr, t.Record(t.Append({name(400 + i), "1"}))).ok());
  }
  ASSERT_TRUE(mdx->Close().ok());
  ExpectBlocksAccounted(path_);

  const auto name_after = LeavesOf(path_, 0), dname_after = LeavesOf(path_, 1);
  // NAME: the third leaf (K120-K179) takes the K150s and the keys past the
  // end get a leaf of their own; the other four stay where they were.
  ASSERT_GE(name_after.size(), 7u);
  EXPECT_EQ(name_after[0], name_before[0]);
  EXPECT_EQ(name_after[1], name_before[1]);
  EXPECT_NE(name_after[2].first, name_before[2].first);
  EXPECT_EQ(name_after[name_after.size() - 3], name_before[3]);
  EXPECT_EQ(name_after[name_after.size() - 2], name_before[4]);
  EXPECT_EQ(name_after.back().second, 40u);
  // DNAME: the first leaf (K299-K240) takes K439-K400 in front of it and
  // the third (K179-K120) the 35 K150s; the second, fourth and fifth stay.
  ASSERT_GE(dname_after.size(), 7u);
  EXPECT_NE(dname_after[0].first, dname_before[0].first);
  EXPECT_EQ(dname_after[dname_after.size() - 1], dname_before[4]);
  EXPECT_EQ(dname_after[dname_after.size() - 2], dname_before[3]);
  EXPECT_TRUE(std::find(dname_after.begin(), dname_after.end(), dname_before[1]) !=
              dname_after.end());
  for (const auto& leaves : {name_after, dname_after}) {
    for (const auto& [page, n] : leaves) EXPECT_GE(n, 31u) << "leaf at page " << page;
  }

  std::vector<std::pair<std::string, uint32_t>> name_want, dname_want;
  for (int i = 0; i <= 150; ++i) name_want.emplace_back(name(i), i + 1);
  for (int i = 0; i < 70; ++i) name_want.emplace_back("K150", 301 + i);
  for (int i = 151; i < 300; ++i) name_want.emplace_back(name(i), i + 1);
  for (int i = 0; i < 40; ++i) name_want.emplace_back(name(400 + i), 371 + i);
  for (int i = 39; i >= 0; --i) dname_want.emplace_back(name(400 + i), 371 + i);
  for (int i = 299; i >= 150; --i) dname_want.emplace_back(name(i), i + 1);
  for (int i = 1; i < 70; i += 2) dname_want.emplace_back("K150", 301 + i);
  for (int i = 149; i >= 0; --i) dname_want.emplace_back(name(i), i + 1);
  ASSERT_TRUE(MdxFile::Open(path_, false, &mdx).ok());
  ASSERT_TRUE(mdx->Bind(t.layout()).ok());
  for (const auto& [tag, want] : {std::pair{"NAME", name_want}, std::pair{"DNAME", dname_want}}) {
    std::vector<TagEntry> got;
    ASSERT_TRUE(mdx->ReadAll(mdx->FindTag(tag), &got).ok());
    ASSERT_EQ(got.size(), want.size()) << tag;
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].key, want[i].first + std::string(10 - want[i].first.size(), ' '))
          << tag << " entry " << i;
      ASSERT_EQ(got[i].recno, want[i].second) << tag << " entry " << i;
    }
  }
}

// A merge does not read the leaves its held keys pass by: their branch
// keys tell it they take none, and a held key equal to a leaf's highest
// comes after the leaf when its record is newer than every entry. Shown
// with a middle leaf whose key count no block can hold, which any read of
// it reports: keys past it go in around it, while a key that falls into
// it is refused.
TEST_F(MdxFileTest, AMergeReadsNoLeafItsKeysPassBy) {
  auto name = [](int i) {
    char k[11];
    std::snprintf(k, sizeof k, "K%03d", i);
    return std::string(k);
  };
  struct Case {
    const char* name;
    bool same;             // the 300 keys and the 100 appended are SAME
    const char* first;     // a key appended before the 100, or null
    const char* last;      // a key appended after them, or null
    bool reaches_damaged;  // the merge must read the damaged leaf
  } cases[] = {
      {"keys past the end", false, nullptr, nullptr, false},
      // The first key's path down the tree is read at once: past the end.
      {"equal keys of newer records", true, "ZZZ", nullptr, false},
      {"a key into the damaged leaf", false, nullptr, "K150", true},
  };
  const std::vector<TagSpec> specs = {{"NAME", "NAME", "", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemTable table;
    table.AddField("NAME", 'C', 10);
    for (int i = 0; i < 300; ++i) table.Append({c.same ? "SAME" : name(i)});
    std::unique_ptr<MdxFile> mdx;
    ASSERT_TRUE(MdxFile::Create(path_, "CUST", table.layout(), specs, 0, &mdx).ok());
    ASSERT_TRUE(mdx->Rebuild(table.Scan()).ok());
    ASSERT_TRUE(mdx->Flush().ok());
    // Five leaves of 60 keys; the third is damaged on disk.
    const auto leaves = LeavesOf(path_, 0);
    ASSERT_EQ(leaves.size(), 5u);
    std::string bytes;
    ASSERT_TRUE(ReadFileToString(path_, &bytes).ok());
    EncodeFixed32(bytes.data() + uint64_t{leaves[2].first} * 512, 0xFFFF);
    ASSERT_TRUE(WriteStringToFile(path_, bytes).ok());
    if (c.first != nullptr) {
      ASSERT_TRUE(mdx->UpdateRecord(nullptr, table.Record(table.Append({c.first}))).ok());
    }
    for (int i = 0; i < 100; ++i) {
      const std::string key = c.same ? "SAME" : name(400 + i);
      ASSERT_TRUE(mdx->UpdateRecord(nullptr, table.Record(table.Append({key}))).ok());
    }
    if (c.last != nullptr) {
      ASSERT_TRUE(mdx->UpdateRecord(nullptr, table.Record(table.Append({c.last}))).ok());
    }
    if (c.reaches_damaged) {
      EXPECT_TRUE(mdx->Flush().IsCorruption());
      mdx.reset();
      continue;
    }
    ASSERT_TRUE(mdx->Flush().ok());
    // The damaged leaf is still where it was: mended, the tree can be walked.
    ASSERT_TRUE(ReadFileToString(path_, &bytes).ok());
    EncodeFixed32(bytes.data() + uint64_t{leaves[2].first} * 512, leaves[2].second);
    ASSERT_TRUE(WriteStringToFile(path_, bytes).ok());
    const auto after = LeavesOf(path_, 0);
    ASSERT_EQ(after.size(), 7u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(after[i], leaves[i]) << "leaf " << i;
    std::vector<std::pair<std::string, uint32_t>> want;
    for (uint32_t r = 1; r <= 300; ++r) want.emplace_back(c.same ? "SAME" : name(r - 1), r);
    for (uint32_t r = 301; r <= 400; ++r) {
      if (c.same) want.emplace_back("SAME", r + 1);
      if (!c.same) want.emplace_back(name(r + 99), r);
    }
    if (c.same) want.emplace_back("ZZZ", 301);
    std::vector<TagEntry> got;
    ASSERT_TRUE(mdx->ReadAll(mdx->FindTag("NAME"), &got).ok());
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].key, want[i].first + std::string(10 - want[i].first.size(), ' '))
          << "entry " << i;
      ASSERT_EQ(got[i].recno, want[i].second) << "entry " << i;
    }
    ASSERT_TRUE(mdx->Close().ok());
  }
}

TEST_F(MdxFileTest, FreedBlocksAreReusedUnderRepeatedWrites) {
  FillRandom(2000, 4);
  std::unique_ptr<MdxFile> mdx;
  ASSERT_TRUE(MdxFile::Create(path_, "CUST", table_.layout(), Specs(), 0, &mdx).ok());
  ASSERT_TRUE(mdx->Rebuild(table_.Scan()).ok());
  std::mt19937 rng(5);
  uint32_t pages_after_first_round = 0;
  for (int round = 0; round < 6; ++round) {
    // Move every record's keys somewhere else and back.
    for (uint32_t r = 1; r <= table_.count(); ++r) {
      std::string before(table_.Record(r).data, table_.layout().record_length);
      table_.Set(r, RandomValues(rng));
      RecordRef old{before.data(), r};
      ASSERT_TRUE(mdx->UpdateRecord(&old, table_.Record(r)).ok());
    }
    ASSERT_TRUE(mdx->Flush().ok());
    if (round == 0) pages_after_first_round = mdx->page_count();
  }
  ExpectAllTags(mdx.get(), /*maintained=*/true);
  EXPECT_LE(mdx->page_count(), pages_after_first_round * 5 / 4);
  ASSERT_TRUE(mdx->Close().ok());
  ExpectBlocksAccounted(path_);
}

TEST_F(MdxFileTest, SeekFindsPrefixesNumbersAndDates) {
  table_.Append({"Miller", "815.00", "20240131", "17", "A"});
  table_.Append({"Adams", "-12.50", "", "5", "B"});
  table_.Append({"Baker", "0.00", "19991231", "17", "B"});
  table_.Append({"Millerson", "815.00", "20240131", "17", "A"});
  table_.Append({"Mill\xE9", "900.00", "", "9", "C"});  // a byte above 127 orders last
  std::unique_ptr<MdxFile> mdx;
  ASSERT_TRUE(MdxFile::Create(path_, "CUST", table_.layout(), Specs(), 0, &mdx).ok());
  ASSERT_TRUE(mdx->Rebuild(table_.Scan()).ok());
  struct Case {
    const char* tag;
    const char* text;
    bool found;
    uint32_t recno;  // 0: end of file
  } cases[] = {
      {"NAME", "MILLER", true, 1},
      {"NAME", "MILLERSON", true, 4},
      {"NAME", "B", true, 3},
      {"NAME", "C", false, 1},
      {"NAME", "ZZ", false, 0},
      {"AMT", "815", true, 1},
      {"AMT", "-12.5", true, 2},
      {"AMT", "1", false, 1},
      {"AMT", "0.00", true, 3},
      {"DUE", "19991231", true, 3},
      {"DUE", "20000101", false, 1},
      {"CLMTYPE", "        17A", true, 1},
      {"CLMTYPE", "        17B", true, 3},
      {"DAMT", "815", true, 1},
      {"DAMT", "100", false, 0},
      {"UNAME", "Mill\xE9", true, 5},
      {"UNAME", "Millz", false, 5},
      {"UNAME", "Millers", true, 4},
      {"UNAME", "Millersoo", false, 5},
      {"UNAME", "Millerso", true, 4},
  };
  for (const Case& c : cases) {
    Tag* tag = mdx->FindTag(c.tag);
    std::string key;
    ASSERT_TRUE(SearchKeyFromText(tag->key_type(), c.text, &key).ok());
    TagCursor cur;
    bool found = false;
    ASSERT_TRUE(mdx->Seek(tag, key, &cur, &found).ok());
    EXPECT_EQ(found, c.found) << c.tag << " " << c.text;
    EXPECT_EQ(cur.eof ? 0u : cur.recno, c.recno) << c.tag << " " << c.text;
  }
  // Equal keys follow in record order, and Prev walks back.
  Tag* amt = mdx->FindTag("AMT");
  TagCursor cur;
  bool found = false;
  ASSERT_TRUE(mdx->Seek(amt, EncodeNumericKey(DecimalNumber::FromInt(815)), &cur, &found).ok());
  ASSERT_TRUE(mdx->Next(&cur).ok());
  EXPECT_EQ(cur.recno, 4u);
  ASSERT_TRUE(mdx->Next(&cur).ok());
  EXPECT_EQ(cur.recno, 5u);
  ASSERT_TRUE(mdx->Next(&cur).ok());
  EXPECT_TRUE(cur.eof);
  ASSERT_TRUE(mdx->Last(amt, &cur).ok());
  std::vector<uint32_t> back;
  while (!cur.eof) {
    back.push_back(cur.recno);
    ASSERT_TRUE(mdx->Prev(&cur).ok());
  }
  EXPECT_EQ(back, (std::vector<uint32_t>{5, 4, 1, 3, 2}));
}

// A tag whose keys another writer stored, each value in its own digit count
// convention or form of zero: walks, seeks and key changes go by value.
TEST(ForeignNumericKeysTest, SeekAndMaintainByValue) {
  dbup::testing::TempDir dir;
  MemTable table;
  table.AddField("AMT", 'N', 14, 2);
  for (const testing::ForeignKey& f : testing::kForeignKeys) table.Append({f.value});
  const std::string path = dir.Path("T.MDX");
  std::unique_ptr<MdxFile> mdx;
  ASSERT_TRUE(
      MdxFile::Create(path, "T", table.layout(), {{"AMT", "AMT", "", false, false}}, 0, &mdx).ok());
  ASSERT_TRUE(mdx->Rebuild(table.Scan()).ok());
  ASSERT_TRUE(mdx->Close().ok());
  // One leaf holds every entry: swap each of our keys for the other writer's.
  std::string bytes;
  ASSERT_TRUE(ReadFileToString(path, &bytes).ok());
  auto u32 = [&](size_t at) { return DecodeFixed32(bytes.data() + at); };
  const size_t leaf = size_t{u32(u32(544) * 512)} * 512;
  ASSERT_EQ(u32(leaf), table.count());
  for (uint32_t i = 0; i < table.count(); ++i) {
    const size_t entry = leaf + 8 + 16 * i;
    bytes.replace(entry + 4, 12, testing::FromHex(testing::kForeignKeys[u32(entry) - 1].bytes));
  }
  ASSERT_TRUE(WriteStringToFile(path, bytes).ok());
  ASSERT_TRUE(MdxFile::Open(path, false, &mdx).ok());
  ASSERT_TRUE(mdx->Bind(table.layout()).ok());
  Tag* tag = mdx->tag(0);

  for (uint32_t r = 1; r <= table.count(); ++r) {
    const char* value = testing::kForeignKeys[r - 1].value;
    std::string key;
    ASSERT_TRUE(SearchKeyFromText(KeyType::kNumeric, value, &key).ok());
    TagCursor cur;
    bool found = false;
    ASSERT_TRUE(mdx->Seek(tag, key, &cur, &found).ok());
    EXPECT_TRUE(found) << value;
    DecimalNumber at;
    ASSERT_TRUE(DecodeNumericKey(cur.key, &at));
    EXPECT_EQ(at.Compare(DecimalNumber::Parse(value)), 0) << value;
  }
  // Change every other record: each old key is found by value to be removed.
  for (uint32_t r = 1; r <= table.count(); r += 2) {
    const std::string before(table.Record(r).data, table.layout().record_length);
    table.Set(r, {std::to_string(r) + ".25"});
    const RecordRef old{before.data(), r};
    ASSERT_TRUE(mdx->UpdateRecord(&old, table.Record(r)).ok()) << r;
  }
  std::vector<TagEntry> got;
  ASSERT_TRUE(mdx->ReadAll(tag, &got).ok());
  auto want = Expected(table, *tag);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(tag->Compare(got[i].key, want[i].first), 0) << "entry " << i;
    EXPECT_EQ(got[i].recno, want[i].second) << "entry " << i;
  }
}

// One index, four tags: NAME and AMT sound, NONE with the FOR condition
// .FALSE. (an empty tag, and an ordinary one), SOUNDEX with a function this
// engine lacks and WRONG whose expression gives a number for a character
// tag. The bad two are refused alone; the others read, seek and change.
TEST_F(MdxFileTest, AnUnusableTagIsRefusedAloneAndBlocksOnlyChangesOfTheTable) {
  table_.Append({"Miller", "815.00", "20240131", "17", "A"});
  table_.Append({"Adams", "-12.50", "", "5", "B"});
  table_.Append({"Baker", "0.00", "19991231", "17", "B"});
  std::unique_ptr<MdxFile> mdx;
  ASSERT_TRUE(MdxFile::Create(path_, "CUST", table_.layout(),
                              {{"NAME", "NAME", "", false, false},
                               {"NONE", "NAME", ".FALSE.", false, false},
                               {"SOUNDEX", "UPPER(NAME)", "", false, false},
                               {"AMT", "AMT", ".T. .AND. .NOT. .f.", false, false},
                               {"WRONG", "LEFT(NAME,12)", "", false, false}},
                              0, &mdx)
                  .ok());
  ASSERT_TRUE(mdx->Rebuild(table_.Scan()).ok());
  ASSERT_TRUE(mdx->Close().ok());
  std::string bytes;
  ASSERT_TRUE(ReadFileToString(path_, &bytes).ok());
  for (auto [from, to] : {std::pair<std::string, std::string>{"UPPER(NAME)", "SOUNDEX(NAME)"},
                          {"LEFT(NAME,12)", "VAL(NAME)"}}) {
    size_t at = bytes.find(from);
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, to.size() + 1, to + '\0');  // the text ends at its first NUL
  }
  ASSERT_TRUE(WriteStringToFile(path_, bytes).ok());
  ASSERT_TRUE(MdxFile::Open(path_, false, &mdx).ok());
  ASSERT_TRUE(mdx->Bind(table_.layout()).ok());

  Tag* soundex = mdx->FindTag("SOUNDEX");
  Tag* wrong = mdx->FindTag("WRONG");
  EXPECT_TRUE(soundex->unusable().IsNotSupported()) << soundex->unusable().ToString();
  EXPECT_NE(soundex->unusable().message().find("SOUNDEX"), std::string::npos);
  EXPECT_TRUE(wrong->unusable().IsCorruption()) << wrong->unusable().ToString();
  for (Tag* bad : {soundex, wrong}) {
    std::vector<TagEntry> all;
    TagCursor cur;
    bool found = false;
    std::string key;
    bool in = false;
    EXPECT_EQ(mdx->ReadAll(bad, &all).ToString(), bad->unusable().ToString());
    EXPECT_EQ(mdx->First(bad, &cur).ToString(), bad->unusable().ToString());
    EXPECT_EQ(mdx->Last(bad, &cur).ToString(), bad->unusable().ToString());
    EXPECT_EQ(mdx->Seek(bad, "M", &cur, &found).ToString(), bad->unusable().ToString());
    EXPECT_FALSE(bad->KeyFor(table_.Record(1), &key, &in).ok());
    Status s = mdx->InsertKey(bad, "x", 9);
    EXPECT_NE(s.message().find("tag " + bad->name() + " cannot be kept current"), std::string::npos)
        << s.ToString();
  }
  // Neither a rebuild nor a record change touches the file.
  Status s = mdx->Rebuild(table_.Scan());
  EXPECT_NE(s.message().find("cannot build tag SOUNDEX"), std::string::npos) << s.ToString();
  uint32_t r = table_.Append({"Carter", "1.00", "20200101", "3", "C"});
  s = mdx->UpdateRecord(nullptr, table_.Record(r));
  EXPECT_NE(s.message().find("SOUNDEX"), std::string::npos) << s.ToString();
  EXPECT_EQ(mdx->CheckChangeable().ToString(), s.ToString());
  ASSERT_TRUE(mdx->Flush().ok());
  std::string after;
  ASSERT_TRUE(ReadFileToString(path_, &after).ok());
  EXPECT_EQ(after, bytes);

  // The sound tags: walks, seeks and key changes as ever.
  std::vector<TagEntry> none;
  ASSERT_TRUE(mdx->ReadAll(mdx->FindTag("NONE"), &none).ok());
  EXPECT_TRUE(none.empty());
  ASSERT_TRUE(mdx->InsertKey(mdx->FindTag("NAME"), "Carter", r).ok());
  ASSERT_TRUE(
      mdx->InsertKey(mdx->FindTag("AMT"), EncodeNumericKey(DecimalNumber::FromInt(1)), r).ok());
  ExpectTagHolds(mdx.get(), table_, "NAME");
  ExpectTagHolds(mdx.get(), table_, "AMT");
  TagCursor cur;
  bool found = false;
  ASSERT_TRUE(mdx->Seek(mdx->FindTag("NAME"), "Car", &cur, &found).ok());
  EXPECT_TRUE(found);
  EXPECT_EQ(cur.recno, r);
  ASSERT_TRUE(mdx->RemoveKey(mdx->FindTag("NAME"), "Carter", r).ok());
  ASSERT_TRUE(mdx->Seek(mdx->FindTag("NAME"), "Car", &cur, &found).ok());
  EXPECT_FALSE(found);
}

TEST_F(MdxFileTest, CreateRefusesBadTags) {
  std::vector<std::vector<TagSpec>> bad = {
      {{"NAME", "NOSUCH", "", false, false}},
      {{"NAME", "NAME", "AMT", false, false}},  // FOR not logical
      {{"NAME", "AMT > 0", "", false, false}},  // logical key
      {{"TOOLONGNAME1", "NAME", "", false, false}},
      {{"NAME", "NAME", "", false, false}, {"name", "AMT", "", false, false}},
      {{"WIDE", "NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME", "", false, false}},
  };
  for (const auto& specs : bad) {
    std::unique_ptr<MdxFile> mdx;
    EXPECT_FALSE(MdxFile::Create(path_, "CUST", table_.layout(), specs, 0, &mdx).ok())
        << specs[0].name << " " << specs[0].expression;
    EXPECT_FALSE(Env::Current()->FileExists(path_));
  }
}

// ---------------------------------------------------------------------------
// Files built byte by byte

std::string U32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}
std::string U16(uint16_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
}

struct HandMade {
  int pages_per_block = 4;  // 2048-byte blocks, not the default
  std::string bytes;

  int block() const { return pages_per_block * 512; }
  void Put(size_t at, const std::string& s) {
    if (bytes.size() < at + s.size()) bytes.resize(at + s.size(), '\0');
    bytes.replace(at, s.size(), s);
  }
  // One character tag NAME (key C10) with a two-level tree.
  void Build() {
    bytes.assign(2048, '\0');
    Put(0, "\x02\x7c\x05\x11");
    Put(4, "CUST");
    Put(20, U16(pages_per_block) + U16(block()));
    Put(24, "\x01\x30\x20");
    Put(28, U16(1));
    uint32_t header = 4, left = header + pages_per_block, right = left + pages_per_block,
             root = right + pages_per_block, count = root + pages_per_block;
    Put(32, U32(count));
    Put(529, "\x01");
    Put(544, U32(header) + "NAME");
    Put(544 + 15, "\x10");
    Put(544 + 19,
        "\x02"
        "C");
    size_t h = header * 512;
    Put(h, U32(root) + U32(3 * pages_per_block));
    Put(h + 8,
        "\x10"
        "C");
    Put(h + 12, U16(10) + U16((block() - 12) / 16) + U16(0) + U16(16));
    Put(h + 24, std::string("NAME") + '\0');
    auto entry = [&](size_t at, uint32_t ptr, const std::string& key) {
      std::string k = key;
      k.resize(10, ' ');
      Put(at, U32(ptr) + k);
    };
    size_t l = left * 512;
    Put(l, U32(2));
    entry(l + 8, 2, "Adams");
    entry(l + 24, 3, "Baker");
    size_t r = right * 512;
    Put(r, U32(1));
    entry(r + 8, 1, "Miller");
    size_t t = root * 512;
    Put(t, U32(1));
    entry(t + 8, left, "Baker");
    Put(t + 24, U32(right));
    bytes.resize(count * 512, '\0');
  }
};

class HandMadeMdxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table_.AddField("NAME", 'C', 10);
    table_.Append({"Miller"});
    table_.Append({"Adams"});
    table_.Append({"Baker"});
    file_.Build();
  }
  Status OpenFile(std::unique_ptr<MdxFile>* mdx) {
    Status s = WriteStringToFile(dir_.Path("CUST.MDX"), file_.bytes);
    if (s.ok()) s = MdxFile::Open(dir_.Path("CUST.MDX"), false, mdx);
    if (s.ok()) s = (*mdx)->Bind(table_.layout());
    if (s.ok()) {
      std::vector<TagEntry> all;
      s = (*mdx)->ReadAll((*mdx)->tag(0), &all);
    }
    return s;
  }
  dbup::testing::TempDir dir_;
  MemTable table_;
  HandMade file_;
};

TEST_F(HandMadeMdxTest, ReadsAnotherBlockSizeAndWritesIntoIt) {
  std::unique_ptr<MdxFile> mdx;
  ASSERT_TRUE(OpenFile(&mdx).ok());
  EXPECT_EQ(mdx->block_size(), 2048);
  std::vector<TagEntry> all;
  ASSERT_TRUE(mdx->ReadAll(mdx->tag(0), &all).ok());
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].recno, 2u);
  EXPECT_EQ(all[2].key, "Miller    ");
  uint32_t r = table_.Append({"Carter"});
  ASSERT_TRUE(mdx->UpdateRecord(nullptr, table_.Record(r)).ok());
  ExpectTagHolds(mdx.get(), table_, "NAME");
  ASSERT_TRUE(mdx->Rebuild(table_.Scan()).ok());
  EXPECT_EQ(mdx->block_size(), 2048);
  ExpectTagHolds(mdx.get(), table_, "NAME");
}

TEST_F(HandMadeMdxTest, DamagedFilesGiveErrorsNotCrashes) {
  const uint32_t root_page = 16, left_page = 8;
  struct Case {
    const char* what;
    size_t at;
    std::string bytes;
  } cases[] = {
      {"child past the end", root_page * 512 + 8, U32(4000)},
      {"root past the end", 4 * 512, U32(999999)},
      {"cycle", root_page * 512 + 24, U32(root_page)},
      {"key count beyond the block", left_page * 512, U32(5000)},
      {"key length beyond the block", 4 * 512 + 12, U16(3000)},
      {"unknown key type", 4 * 512 + 9, "X"},
      {"numeric key of the wrong length", 4 * 512 + 9, "N"},
      {"dBASE 7 index", 0, "\x03"},
      {"not an index", 0, "\x41"},
      {"block size mismatch", 22, U16(1000)},
      {"tag header past the end", 544, U32(70000)},
      {"too many tags", 28, U16(300)},
  };
  for (const Case& c : cases) {
    HandMade damaged = file_;
    damaged.Put(c.at, c.bytes);
    ASSERT_TRUE(WriteStringToFile(dir_.Path("CUST.MDX"), damaged.bytes).ok());
    std::unique_ptr<MdxFile> mdx;
    Status s = MdxFile::Open(dir_.Path("CUST.MDX"), false, &mdx);
    if (s.ok()) s = mdx->Bind(table_.layout());
    if (s.ok()) {
      std::vector<TagEntry> all;
      s = mdx->ReadAll(mdx->tag(0), &all);
    }
    if (s.ok()) {
      TagCursor cur;
      bool found;
      s = mdx->Seek(mdx->tag(0), "Miller", &cur, &found);
    }
    EXPECT_FALSE(s.ok()) << c.what;
    if (std::string(c.what) == "dBASE 7 index") {
      EXPECT_TRUE(s.IsNotSupported()) << s.ToString();
    }
  }
  // A file cut inside its root block, and an expression the engine cannot
  // evaluate.
  std::unique_ptr<MdxFile> mdx;
  HandMade intact = file_;
  file_.bytes.resize(18 * 512);
  EXPECT_TRUE(OpenFile(&mdx).IsCorruption());
  file_ = intact;
  file_.Put(4 * 512 + 24, std::string("SOUNDEX(NAME)") + '\0');
  EXPECT_TRUE(OpenFile(&mdx).IsNotSupported());
}

// A key count whose product with the item length passes 2^31 or 2^32 must
// be refused before any offset is computed from it, on every path that reads
// a node: walks, seeks, the last-record probe of equal keys, key changes.
TEST_F(HandMadeMdxTest, KeyCountNearTheWordLimitIsCorruption) {
  const uint32_t root_page = 16, left_page = 8;
  const uint32_t item = 16;  // 0x10000000 entries of 16 bytes are exactly 2^32
  for (uint32_t page : {root_page, left_page}) {
    for (uint32_t count : {0x80000000u / item, 0x10000000u, 0xFFFFFFFFu / item}) {
      HandMade damaged = file_;
      damaged.Put(page * 512, U32(count));
      ASSERT_TRUE(WriteStringToFile(dir_.Path("CUST.MDX"), damaged.bytes).ok());
      std::unique_ptr<MdxFile> mdx;
      ASSERT_TRUE(MdxFile::Open(dir_.Path("CUST.MDX"), false, &mdx).ok());
      ASSERT_TRUE(mdx->Bind(table_.layout()).ok());
      Tag* tag = mdx->tag(0);
      std::string where = "page " + std::to_string(page) + " count " + std::to_string(count);
      std::vector<TagEntry> all;
      EXPECT_TRUE(mdx->ReadAll(tag, &all).IsCorruption()) << where;
      TagCursor cur;
      // The walk from the end reaches the left leaf only through the root.
      if (page == root_page) {
        EXPECT_TRUE(mdx->Last(tag, &cur).IsCorruption()) << where;
      }
      // "Baker" sits in the root and in the left leaf: the equal-key probe
      // reads the leaf's count too.
      EXPECT_TRUE(mdx->SeekEntry(tag, "Baker     ", 3, &cur).IsCorruption()) << where;
      EXPECT_TRUE(mdx->InsertKey(tag, "Abel", 9).IsCorruption()) << where;
      EXPECT_TRUE(mdx->RemoveKey(tag, "Adams", 2).IsCorruption()) << where;
      const RecordRef rec = table_.Record(2);
      EXPECT_TRUE(mdx->UpdateRecord(nullptr, rec).IsCorruption()) << where;
      mdx->Close().ok();
    }
  }
}

// A header that allows one key a block gives a tree whose levels never
// shrink: the rebuild must refuse it, not build levels until memory runs out.
TEST_F(HandMadeMdxTest, ARebuildRefusesATagOfOneKeyABlockAndChangesNothing) {
  file_.Put(4 * 512 + 14, U16(1));
  std::unique_ptr<MdxFile> mdx;
  ASSERT_TRUE(OpenFile(&mdx).ok());
  const Status s = mdx->Rebuild(table_.Scan());
  EXPECT_TRUE(s.IsCorruption()) << s.ToString();
  EXPECT_NE(s.ToString().find("allows 1 key a block"), std::string::npos) << s.ToString();
  mdx->Close().ok();
  std::string after;
  ASSERT_TRUE(ReadFileToString(dir_.Path("CUST.MDX"), &after).ok());
  EXPECT_EQ(after, file_.bytes);
}

// Appended keys held back for such a tag are not merged into its tree: the
// merge would lay out levels that never shrink until memory ran out. They go
// in as inserts, whose splits the header cannot take either: an error, not
// a hang.
TEST_F(HandMadeMdxTest, HeldKeysOfATagOfOneKeyABlockAreNotMerged) {
  file_.Put(4 * 512 + 14, U16(1));
  std::unique_ptr<MdxFile> mdx;
  ASSERT_TRUE(OpenFile(&mdx).ok());
  for (int i = 0; i < 100; ++i) {
    const uint32_t r = table_.Append({"Name" + std::to_string(i)});
    ASSERT_TRUE(mdx->UpdateRecord(nullptr, table_.Record(r)).ok());
  }
  const Status s = mdx->Flush();
  EXPECT_TRUE(s.IsCorruption()) << s.ToString();
}

}  // namespace
}  // namespace dbup::xbase

namespace dbup::xbase {
namespace {

// Indexes written by other programs (see the samples' PROVENANCE.md).
TEST(SampleMdxTest, ReadsIndexesOfOtherWriters) {
  std::string shared = dbup::testing::SharedDir();
  if (shared.empty()) GTEST_SKIP() << "shared samples absent";
  struct Case {
    const char* file;
    const char* tag;
    size_t keys;
    bool descending;
    const char* first_key;
  } cases[] = {
      {"samples/tdbf/current/disco.mdx", "AUTHOR", 1561, false, "\"D\"TRAIN"},
      {"samples/tdbf/old-683e037/disco.mdx", "AUTHOR", 1561, true, nullptr},
      {"samples/tdbf/current/tdbf_demo.mdx", "ID", 17, false, nullptr},
      {"samples/tdbf/old-683e037/tdbf_demo.mdx", "ID", 17, false, nullptr},
  };
  for (const Case& c : cases) {
    std::unique_ptr<MdxFile> mdx;
    Status s = MdxFile::Open(shared + c.file, /*read_only=*/true, &mdx);
    ASSERT_TRUE(s.ok()) << c.file << ": " << s.ToString();
    Tag* tag = mdx->FindTag(c.tag);
    ASSERT_NE(tag, nullptr) << c.file;
    EXPECT_EQ(tag->descending(), c.descending) << c.file;
    std::vector<TagEntry> all;
    ASSERT_TRUE(mdx->ReadAll(tag, &all).ok()) << c.file;
    EXPECT_EQ(all.size(), c.keys) << c.file;
    for (size_t i = 1; i < all.size(); ++i) {
      ASSERT_LE(tag->Compare(all[i - 1].key, all[i].key), 0) << c.file << " entry " << i;
    }
    if (c.first_key != nullptr) {
      EXPECT_EQ(all[0].key.substr(0, 8), c.first_key) << c.file;
    }
  }
  // A header-only index with no tags opens and has none.
  std::unique_ptr<MdxFile> mdx;
  ASSERT_TRUE(MdxFile::Open(shared + "samples/xbasej/odd-truncated-mdx/test.mdx", true, &mdx).ok());
  EXPECT_EQ(mdx->tag_count(), 0);
}

}  // namespace
}  // namespace dbup::xbase

namespace dbup::xbase {
namespace {

// Random damage anywhere in a three-level file: whatever the bytes say,
// opening, reading, seeking and changing keys end in a status.
TEST(CorruptMdxTest, RandomDamageNeverCrashes) {
  dbup::testing::TempDir dir;
  MemTable table;
  table.AddField("NAME", 'C', 30);
  table.AddField("AMT", 'N', 8, 2);
  std::mt19937 rng(99);
  for (int i = 0; i < 1500; ++i) {
    table.Append({"name" + std::to_string(rng() % 5000), std::to_string(rng() % 9999)});
  }
  std::string path = dir.Path("T.MDX");
  std::unique_ptr<MdxFile> mdx;
  ASSERT_TRUE(MdxFile::Create(path, "T", table.layout(),
                              {{"NAME", "NAME", "", false, false}, {"AMT", "AMT", "", true, false}},
                              0, &mdx)
                  .ok());
  ASSERT_TRUE(mdx->Rebuild(table.Scan()).ok());
  ASSERT_TRUE(mdx->Close().ok());
  std::string good;
  ASSERT_TRUE(ReadFileToString(path, &good).ok());
  for (int round = 0; round < 200; ++round) {
    std::string bad = good;
    int flips = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < flips; ++k) {
      // Mostly the header area and the first blocks, where the structure is.
      size_t at = rng() % 4 == 0 ? rng() % bad.size() : rng() % std::min<size_t>(bad.size(), 8192);
      bad[at] = static_cast<char>(rng());
    }
    ASSERT_TRUE(WriteStringToFile(path, bad).ok());
    if (!MdxFile::Open(path, false, &mdx).ok()) continue;
    if (mdx->Bind(table.layout()).ok()) {
      for (int t = 0; t < mdx->tag_count(); ++t) {
        std::vector<TagEntry> all;
        mdx->ReadAll(mdx->tag(t), &all).ok();
        TagCursor c;
        bool found;
        mdx->Seek(mdx->tag(t), "name1", &c, &found).ok();
        mdx->Last(mdx->tag(t), &c).ok();
        mdx->Prev(&c).ok();
        for (uint32_t r = 1; r <= 20; ++r) {
          const RecordRef rec = table.Record(r);
          mdx->UpdateRecord(&rec, rec).ok();
          mdx->InsertKey(mdx->tag(t), std::string(30, 'x'), 5000 + r).ok();
          mdx->RemoveKey(mdx->tag(t), all.empty() ? "" : all[0].key, all.empty() ? 1 : all[0].recno)
              .ok();
        }
      }
      mdx->Rebuild(table.Scan()).ok();
    }
    mdx->Close().ok();
  }
}

}  // namespace
}  // namespace dbup::xbase
