// The index operations as the library calls them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/e4api.h"
#include "platform/env.h"
#include "support/fault_env.h"
#include "support/temp_dir.h"
#include "xbase/table.h"
#include "xbase/table_index.h"

namespace dbup {
namespace {

struct Row {
  const char* claim;
  const char* type;
  const char* amount;
  const char* due;
  bool deleted;
};

class E4IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s_ = code4initP();
    code4autoOpen(s_, 0);
  }
  void TearDown() override { code4initUndo(s_); }

  // CLAIMS.DBF with CLAIM C10, TYPE C2, AMT N8.2, DUE D and tags CLM_ALL
  // (CLAIM+TYPE), AMT, DUE (FOR .NOT. DELETED()).
  std::string Make(const std::vector<Row>& rows,
                   std::vector<xbase::TagSpec> tags = {
                       {"CLM_ALL", "CLAIM+TYPE", "", false, false},
                       {"AMT", "AMT", "", false, false},
                       {"DUE", "DUE", ".NOT. DELETED()", false, false}}) {
    std::string path = dir_.Path("claims.dbf");
    std::unique_ptr<xbase::Table> t;
    EXPECT_TRUE(
        xbase::Table::Create(
            path,
            {{"CLAIM", 'C', 10, 0}, {"TYPE", 'C', 2, 0}, {"AMT", 'N', 8, 2}, {"DUE", 'D', 8, 0}},
            {}, &t)
            .ok());
    for (const Row& r : rows) {
      EXPECT_TRUE(t->AppendBlank().ok());
      EXPECT_TRUE(t->SetText(0, r.claim).ok());
      EXPECT_TRUE(t->SetText(1, r.type).ok());
      EXPECT_TRUE(t->SetText(2, r.amount).ok());
      EXPECT_TRUE(t->SetText(3, r.due).ok());
      t->SetDeleted(r.deleted);
    }
    std::unique_ptr<xbase::TableIndexer> indexer;
    Status s = xbase::TableIndexer::CreateProduction(t.get(), tags, &indexer);
    EXPECT_TRUE(s.ok()) << s.ToString();
    EXPECT_TRUE(indexer->Close().ok());
    EXPECT_TRUE(t->Close().ok());
    return path;
  }

  Data4* OpenWithIndex(const std::string& path, Index4** index = nullptr) {
    Data4* d = d4open(s_, path.c_str());
    EXPECT_NE(d, nullptr);
    Index4* i = i4open(d, xbase::ProductionIndexPath(path).c_str());
    EXPECT_NE(i, nullptr) << error4text(s_, code4errorCode(s_, 0));
    if (index != nullptr) *index = i;
    return d;
  }

  // Record numbers in the order of tag `name`.
  std::vector<long> Order(Data4* d, const char* name) {
    d4tagSelectP(d, d4tag(d, name));
    std::vector<long> out;
    for (int rc = d4top(d); rc == r4success; rc = d4skip(d, 1)) out.push_back(d4recNoLow(d));
    return out;
  }

  Code4* s_ = nullptr;
  testing::TempDir dir_;
};

const std::vector<Row> kRows = {
    {"C300", "B", "815.00", "20240131", false}, {"C100", "A", "-12.50", "", false},
    {"C200", "A", "0.00", "19991231", true},    {"C100", "B", "100.00", "20000101", false},
    {"C100", "A", "7.00", "20240131", false},
};

TEST_F(E4IndexTest, TopAndSkipFollowTheSelectedTag) {
  Data4* d = OpenWithIndex(Make(kRows));
  EXPECT_EQ(Order(d, "CLM_ALL"), (std::vector<long>{2, 5, 4, 3, 1}));
  EXPECT_EQ(Order(d, "amt"), (std::vector<long>{2, 3, 5, 4, 1}));
  EXPECT_EQ(Order(d, "DUE"), (std::vector<long>{2, 4, 1, 5}));  // deleted record 3 left out
  d4tagSelectP(d, d4tag(d, "AMT"));
  ASSERT_EQ(d4go(d, 4), r4success);
  EXPECT_EQ(d4skip(d, -2), r4success);
  EXPECT_EQ(d4recNoLow(d), 3);
  EXPECT_EQ(d4skip(d, -5), r4bof);
  EXPECT_EQ(d4recNoLow(d), 2);
  // From a record its FOR condition leaves out, steps count from where it
  // would sort: record 3 (deleted, DUE 1999-12-31) sits after 2 (blank DUE).
  d4tagSelectP(d, d4tag(d, "DUE"));
  ASSERT_EQ(d4go(d, 3), r4success);
  EXPECT_EQ(d4skip(d, 1), r4success);
  EXPECT_EQ(d4recNoLow(d), 4);
  ASSERT_EQ(d4go(d, 3), r4success);
  EXPECT_EQ(d4skip(d, -1), r4success);
  EXPECT_EQ(d4recNoLow(d), 2);
  d4tagSelectP(d, nullptr);  // back to record order
  EXPECT_EQ(d4top(d), r4success);
  EXPECT_EQ(d4skip(d, 1), r4success);
  EXPECT_EQ(d4recNoLow(d), 2);
  d4close(d);
}

TEST_F(E4IndexTest, SeekResultsAndSeekNext) {
  Data4* d = OpenWithIndex(Make(kRows));
  d4tagSelectP(d, d4tag(d, "CLM_ALL"));
  struct Case {
    const char* key;
    int result;
    long recno;
  } cases[] = {
      {"C100", r4success, 2}, {"C100      B", r4success, 4}, {"C150", r4after, 3},
      {"C999", r4eof, 6},     {"C100      A", r4success, 2}, {"", r4success, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(d4seek(d, c.key), c.result) << c.key;
    EXPECT_EQ(d4recNoLow(d), c.recno) << c.key;
  }
  ASSERT_EQ(d4seek(d, "C100"), r4success);
  std::vector<long> same = {d4recNoLow(d)};
  int rc;
  while ((rc = d4seekNext(d, "C100")) == r4success) same.push_back(d4recNoLow(d));
  EXPECT_EQ(same, (std::vector<long>{2, 5, 4}));
  EXPECT_EQ(rc, r4after);
  EXPECT_EQ(d4recNoLow(d), 3);

  d4tagSelectP(d, d4tag(d, "AMT"));
  EXPECT_EQ(d4seek(d, "100"), r4success);
  EXPECT_EQ(d4recNoLow(d), 4);
  EXPECT_EQ(d4seek(d, "-12.5"), r4success);
  EXPECT_EQ(d4recNoLow(d), 2);
  EXPECT_EQ(d4seek(d, "abc"), e4parm);
  code4errorCode(s_, 0);
  d4tagSelectP(d, d4tag(d, "DUE"));
  EXPECT_EQ(d4seek(d, "20240131"), r4success);
  EXPECT_EQ(d4recNoLow(d), 1);
  EXPECT_EQ(d4seekNext(d, "20240131"), r4success);
  EXPECT_EQ(d4recNoLow(d), 5);
  EXPECT_EQ(d4seekNext(d, "20240131"), r4eof);
  d4close(d);
}

TEST_F(E4IndexTest, WritesAreInEveryTagForTheNextSeek) {
  std::string path = Make(kRows);
  Data4* d = OpenWithIndex(path);
  d4tagSelectP(d, d4tag(d, "CLM_ALL"));
  // Append through the engine.
  ASSERT_EQ(d4appendBlank(d), r4success);
  f4assign(d4field(d, "CLAIM"), "C050");
  f4assign(d4field(d, "AMT"), "3.25");
  ASSERT_EQ(d4writeLow(d, 6, 0, 1), r4success);
  EXPECT_EQ(d4seek(d, "C050"), r4success);
  EXPECT_EQ(d4recNoLow(d), 6);
  // Change a key: the old one is gone, the new one found.
  ASSERT_EQ(d4go(d, 1), r4success);
  f4assign(d4field(d, "CLAIM"), "C001");
  ASSERT_EQ(d4writeLow(d, 1, 0, 1), r4success);
  EXPECT_EQ(d4seek(d, "C300"), r4eof);
  EXPECT_EQ(d4seek(d, "C001"), r4success);
  EXPECT_EQ(d4recNoLow(d), 1);
  // A record left changed is stored before the tag order is used.
  ASSERT_EQ(d4go(d, 2), r4success);
  f4assign(d4field(d, "CLAIM"), "C999");
  EXPECT_EQ(d4seek(d, "C999"), r4success);
  EXPECT_EQ(d4recNoLow(d), 2);
  // Deleted records keep their keys.
  d4delete(d);
  ASSERT_EQ(d4writeLow(d, 2, 0, 1), r4success);
  EXPECT_EQ(d4seek(d, "C999"), r4success);
  EXPECT_EQ(Order(d, "DUE"), (std::vector<long>{6, 4, 1, 5}));  // its FOR now leaves it out
  EXPECT_EQ(d4close(d), 0);

  // Reopened, the file says the same; then pack removes 2 and 3 and renumbers.
  d = OpenWithIndex(path);
  EXPECT_EQ(Order(d, "CLM_ALL"), (std::vector<long>{1, 6, 5, 4, 3, 2}));
  ASSERT_EQ(d4pack(d), r4success);
  EXPECT_EQ(d4recCount(d), 4);
  EXPECT_EQ(Order(d, "CLM_ALL"), (std::vector<long>{1, 4, 3, 2}));
  EXPECT_EQ(Order(d, "AMT"), (std::vector<long>{4, 3, 2, 1}));
  EXPECT_EQ(d4reindex(d), r4success);
  EXPECT_EQ(Order(d, "AMT"), (std::vector<long>{4, 3, 2, 1}));
  d4close(d);
}

// Appended records' keys wait outside the trees until a tag is read: each
// read, walk and seek finds them, a record rewritten before any read keeps
// only its last key, a unique tag keeps the key of the record that had it
// first, and the closed file holds them all.
TEST_F(E4IndexTest, AppendedKeysAreInEveryReadAndInTheClosedFile) {
  const std::string path = Make(kRows, {{"CLM_ALL", "CLAIM+TYPE", "", false, false},
                                        {"AMT", "AMT", "", false, false},
                                        {"DUE", "DUE", ".NOT. DELETED()", false, false},
                                        {"UCLAIM", "CLAIM", "", true, false},
                                        {"DAMT", "AMT", "", false, true}});
  Data4* d = OpenWithIndex(path);
  auto append = [&](const char* claim, const char* type, const char* amount, const char* due) {
    ASSERT_EQ(d4appendBlank(d), r4success);
    f4assign(d4field(d, "CLAIM"), claim);
    f4assign(d4field(d, "TYPE"), type);
    f4assign(d4field(d, "AMT"), amount);
    f4assign(d4field(d, "DUE"), due);
    ASSERT_EQ(d4writeLow(d, d4recNoLow(d), 0, 1), r4success);
  };
  append("C050", "A", "3.25", "20230101");  // 6
  append("C100", "A", "3.25", "");          // 7: C100 is record 2's in UCLAIM
  d4tagSelectP(d, d4tag(d, "CLM_ALL"));
  EXPECT_EQ(d4seek(d, "C050"), r4success);
  EXPECT_EQ(d4recNoLow(d), 6);
  EXPECT_EQ(d4seek(d, "C300"), r4success);
  EXPECT_EQ(d4recNoLow(d), 1);

  // Record 8 goes in as C250 and is rewritten as a deleted C010 before any
  // tag is read again.
  append("C250", "B", "50.00", "20230101");
  ASSERT_EQ(d4go(d, 8), r4success);
  f4assign(d4field(d, "CLAIM"), "C010");
  d4delete(d);
  ASSERT_EQ(d4writeLow(d, 8, 0, 1), r4success);
  // A step from a record placed before the appends reaches the new last key.
  append("C999", "A", "1.00", "20250101");  // 9
  ASSERT_EQ(d4go(d, 1), r4success);
  EXPECT_EQ(d4skip(d, 1), r4success);
  EXPECT_EQ(d4recNoLow(d), 9);

  const std::vector<std::pair<const char*, std::vector<long>>> expected = {
      {"CLM_ALL", {8, 6, 2, 5, 7, 4, 3, 1, 9}}, {"AMT", {2, 3, 9, 6, 7, 5, 8, 4, 1}},
      {"DUE", {2, 7, 4, 6, 1, 5, 9}},           {"UCLAIM", {8, 6, 2, 3, 1, 9}},
      {"DAMT", {1, 4, 8, 5, 6, 7, 9, 3, 2}},
  };
  for (const auto& [tag, order] : expected) EXPECT_EQ(Order(d, tag), order) << tag;
  d4tagSelectP(d, d4tag(d, "CLM_ALL"));
  EXPECT_EQ(d4seek(d, "C250"), r4after) << "the rewritten record's first key stays out";
  EXPECT_EQ(d4close(d), 0);

  d = OpenWithIndex(path);
  for (const auto& [tag, order] : expected) EXPECT_EQ(Order(d, tag), order) << tag;
  EXPECT_EQ(d4reindex(d), r4success);
  for (const auto& [tag, order] : expected) EXPECT_EQ(Order(d, tag), order) << tag;
  d4close(d);
}

// A step along a tag goes on from where the current record stands in the
// tag at that moment, however it got there: a changed key, a return to the
// record after appends, a move by record number, a FOR condition that now
// leaves the record out, and a key the index holds wrongly (the table was
// changed without its index) each give the row a search from the record's
// key gives. CLM_ALL order: 2 5 4 3 1 (C100A C100A C100B C200A C300B).
TEST_F(E4IndexTest, StepsGoOnFromWhereTheRecordNowSortsInTheTag) {
  const std::string path = Make(kRows);
  Data4* d = OpenWithIndex(path);
  d4tagSelectP(d, d4tag(d, "CLM_ALL"));
  ASSERT_EQ(d4top(d), r4success);
  ASSERT_EQ(d4skip(d, 1), r4success);
  ASSERT_EQ(d4recNoLow(d), 5);
  f4assign(d4field(d, "AMT"), "1.00");  // not in this tag's key: the walk goes on
  ASSERT_EQ(d4skip(d, 1), r4success);
  EXPECT_EQ(d4recNoLow(d), 4);
  f4assign(d4field(d, "CLAIM"), "C250");  // 4 now sorts between 3 and 1
  ASSERT_EQ(d4skip(d, 1), r4success);
  EXPECT_EQ(d4recNoLow(d), 1);
  ASSERT_EQ(d4skip(d, -1), r4success);
  EXPECT_EQ(d4recNoLow(d), 4);

  // Appended keys wait outside the tree; a step from the record the walk
  // left, gone back to by number, still meets them in their place.
  ASSERT_EQ(d4top(d), r4success);
  ASSERT_EQ(d4skip(d, 1), r4success);  // 5
  ASSERT_EQ(d4appendBlank(d), r4success);
  f4assign(d4field(d, "CLAIM"), "C100");
  f4assign(d4field(d, "TYPE"), "A");
  ASSERT_EQ(d4writeLow(d, 6, 0, 1), r4success);
  ASSERT_EQ(d4go(d, 5), r4success);
  ASSERT_EQ(d4skip(d, 1), r4success);
  EXPECT_EQ(d4recNoLow(d), 6);
  ASSERT_EQ(d4go(d, 3), r4success);
  ASSERT_EQ(d4skip(d, -1), r4success);
  EXPECT_EQ(d4recNoLow(d), 6);

  // Deleted, the record leaves DUE (FOR .NOT. DELETED()); the step counts
  // from where it would sort. DUE order: 2 6 4 1 5 (blank, blank, 2000,
  // 2024, 2024).
  d4tagSelectP(d, d4tag(d, "DUE"));
  ASSERT_EQ(d4top(d), r4success);
  ASSERT_EQ(d4skip(d, 2), r4success);
  ASSERT_EQ(d4recNoLow(d), 4);
  d4delete(d);
  ASSERT_EQ(d4skip(d, 1), r4success);
  EXPECT_EQ(d4recNoLow(d), 1);
  EXPECT_EQ(d4close(d), 0);

  // Record 5 changed behind the index's back: the index holds it as C100A,
  // the record says C050A. The step from it searches by C050A and lands on
  // the first entry after, record 2, as it would from any record so keyed.
  Data4* bare = d4open(s_, path.c_str());
  ASSERT_NE(bare, nullptr);
  ASSERT_EQ(d4go(bare, 5), r4success);
  f4assign(d4field(bare, "CLAIM"), "C050");
  ASSERT_EQ(d4close(bare), 0);
  d = OpenWithIndex(path);
  d4tagSelectP(d, d4tag(d, "CLM_ALL"));
  ASSERT_EQ(d4top(d), r4success);
  ASSERT_EQ(d4skip(d, 1), r4success);
  ASSERT_EQ(d4recNoLow(d), 5);
  ASSERT_EQ(d4skip(d, 1), r4success);
  EXPECT_EQ(d4recNoLow(d), 2);
  EXPECT_EQ(d4close(d), 0);
}

// An index whose last tag lost its tree to a truncation opens; that tag's
// order is refused until d4reindex rebuilds every tag from the records.
TEST_F(E4IndexTest, ReindexRepairsATruncatedIndex) {
  std::string path = Make(kRows);
  Data4* d = OpenWithIndex(path);
  const std::vector<long> due = Order(d, "DUE"), claims = Order(d, "CLM_ALL");
  ASSERT_EQ(due.size(), 4u);
  d4close(d);
  const std::string mdx = xbase::ProductionIndexPath(path);
  std::string bytes;
  ASSERT_TRUE(ReadFileToString(mdx, &bytes).ok());
  ASSERT_TRUE(WriteStringToFile(mdx, bytes.substr(0, bytes.size() - 512)).ok());

  d = OpenWithIndex(path);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Order(d, "CLM_ALL"), claims);  // the intact tags still serve
  d4tagSelectP(d, d4tag(d, "DUE"));
  EXPECT_EQ(d4top(d), e4index);
  EXPECT_NE(std::string(error4text(s_, e4index)).find("reindex"), std::string::npos);
  code4errorCode(s_, 0);
  EXPECT_EQ(d4seek(d, "20240131"), e4index);
  code4errorCode(s_, 0);
  EXPECT_EQ(d4reindex(d), 0);
  EXPECT_EQ(Order(d, "DUE"), due);
  EXPECT_EQ(Order(d, "CLM_ALL"), claims);
  d4close(d);
}

// A rebuild puts the new index on disk before and after its rename, so a
// power cut keeps it; only a table directly in the session's work folder,
// whose owner flushes it itself, skips that and loses its new index to one.
TEST_F(E4IndexTest, OnlyTablesOfTheWorkFolderAreRebuiltWithoutFlushes) {
  const std::string made = Make(kRows);
  {
    // A record the index lacks, so that every rebuild changes the index.
    std::unique_ptr<xbase::Table> t;
    ASSERT_TRUE(xbase::Table::Open(made, {}, &t).ok());
    ASSERT_TRUE(t->AppendBlank().ok());
    ASSERT_TRUE(t->SetText(0, "C050").ok());
    ASSERT_TRUE(t->Close().ok());
  }
  struct Case {
    const char* folder;
    const char* work_folder;  // named while the table is opened; null: none
    bool durable;
  };
  const Case cases[] = {
      {"work/", "work", false},
      {"work/arch/", "work", true},  // below the work folder
      {"live/", "work", true},
      {"later/", nullptr, true},  // opened once the session named none again
  };
  for (const Case& c : cases) {
    std::filesystem::create_directories(dir_.Path(c.folder));
    for (const char* file : {"claims.dbf", "claims.mdx"}) {
      std::filesystem::copy_file(dir_.Path(file), dir_.Path(c.folder) + file);
    }
  }
  testing::FaultEnv env;
  env.SkipRealFlushes();
  env.TrackUnflushedWrites();
  std::vector<std::string> rebuilt;
  {
    ScopedEnv scoped(&env);
    for (const Case& c : cases) {
      EXPECT_EQ(code4workFolder(s_, c.work_folder ? dir_.Path(c.work_folder).c_str() : nullptr),
                r4success);
      Data4* d = OpenWithIndex(dir_.Path(c.folder) + "claims.dbf");
      EXPECT_EQ(d4reindex(d), r4success);
      EXPECT_EQ(d4close(d), r4success);
      rebuilt.emplace_back();
      EXPECT_TRUE(ReadFileToString(dir_.Path(c.folder) + "claims.mdx", &rebuilt.back()).ok());
    }
    code4workFolder(s_, nullptr);
  }
  env.PowerCut();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].folder);
    std::string after_cut;
    ReadFileToString(dir_.Path(cases[i].folder) + "claims.mdx", &after_cut);
    EXPECT_EQ(after_cut == rebuilt[i], cases[i].durable);
    if (!cases[i].durable) continue;
    Data4* d = OpenWithIndex(dir_.Path(cases[i].folder) + "claims.dbf");
    EXPECT_EQ(Order(d, "CLM_ALL"), (std::vector<long>{6, 2, 5, 4, 3, 1}));
    d4close(d);
  }
}

TEST_F(E4IndexTest, MissingTagsFilesAndBadIndexesFailClearly) {
  std::string path = Make(kRows);
  Index4* index = nullptr;
  Data4* d = OpenWithIndex(path, &index);
  EXPECT_EQ(i4tag(index, "BYNPI"), nullptr);
  EXPECT_EQ(code4errorCode(s_, 0), 0);  // a missing tag is an answer, not an error
  EXPECT_NE(i4tag(index, "clm_all"), nullptr);
  EXPECT_EQ(d4tag(d, "NOPE"), nullptr);
  EXPECT_EQ(code4errorCode(s_, 0), e4tagName);
  EXPECT_EQ(i4close(index), 0);
  EXPECT_EQ(i4open(d, dir_.Path("nothere.mdx").c_str()), nullptr);
  EXPECT_EQ(code4errorCode(s_, 0), e4open);
  d4close(d);

  // A tag whose key the engine cannot evaluate: the index opens, that tag
  // is refused, the others serve, and nothing can change the table.
  const std::string mdx = xbase::ProductionIndexPath(path);
  std::string bytes;
  ASSERT_TRUE(ReadFileToString(mdx, &bytes).ok());
  size_t at = bytes.find("CLAIM+TYPE");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 10, "SOUNDEX(CL");
  ASSERT_TRUE(WriteStringToFile(mdx, bytes).ok());
  std::string table_bytes;
  ASSERT_TRUE(ReadFileToString(path, &table_bytes).ok());
  d = OpenWithIndex(path);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Order(d, "AMT"), (std::vector<long>{2, 3, 5, 4, 1}));
  d4tagSelectP(d, d4tag(d, "CLM_ALL"));
  EXPECT_EQ(d4seek(d, "C100"), e4expr);
  EXPECT_NE(std::string(error4text(s_, e4expr)).find("SOUNDEX"), std::string::npos);
  code4errorCode(s_, 0);
  EXPECT_EQ(d4top(d), e4expr);
  code4errorCode(s_, 0);
  EXPECT_NE(d4reindex(d), r4success);
  EXPECT_NE(std::string(error4text(s_, code4errorCode(s_, 0))).find("cannot build tag CLM_ALL"),
            std::string::npos);
  ASSERT_EQ(d4go(d, 1), r4success);
  f4assign(d4field(d, "TYPE"), "Z");
  EXPECT_NE(d4writeLow(d, 1, 0, 1), r4success);
  EXPECT_NE(
      std::string(error4text(s_, code4errorCode(s_, 0))).find("CLM_ALL cannot be kept current"),
      std::string::npos);
  EXPECT_NE(d4appendBlank(d), r4success);
  code4errorCode(s_, 0);
  EXPECT_NE(d4pack(d), r4success);
  code4errorCode(s_, 0);
  d4close(d);
  code4errorCode(s_, 0);
  std::string after;
  ASSERT_TRUE(ReadFileToString(path, &after).ok());
  EXPECT_EQ(after, table_bytes);
  ASSERT_TRUE(ReadFileToString(mdx, &after).ok());
  EXPECT_EQ(after, bytes);
}

}  // namespace
}  // namespace dbup
