// The record lock and what callers that lock rely on: a record changed after
// the lock is stored without a write of theirs when the table moves on in
// tag order (seek, seek next, skip) or is closed index first, and the lock is
// refused where that store could not happen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/e4api.h"
#include "engine_fixture.h"
#include "platform/env.h"
#include "xbase/table_index.h"

namespace dbup::engine {
namespace {

class LockTest : public EngineTest {
 protected:
  // ATTACH.DBF: CLAIM N10, LINE N3, NOTE M with tag L_CLAIM
  // STR(CLAIM,10)+STR(LINE,3), records in the order given (claim, line).
  std::string MakeAttachments(const std::vector<std::pair<int, int>>& rows) {
    const std::string path = dir_.Path("ATTACH.DBF");
    std::unique_ptr<xbase::Table> t;
    EXPECT_TRUE(
        xbase::Table::Create(
            path, {{"CLAIM", 'N', 10, 0}, {"LINE", 'N', 3, 0}, {"NOTE", 'M', 10, 0}}, {}, &t)
            .ok());
    for (const auto& [claim, line] : rows) {
      EXPECT_TRUE(t->AppendBlank().ok());
      EXPECT_TRUE(t->SetInt(0, claim).ok());
      EXPECT_TRUE(t->SetInt(1, line).ok());
    }
    std::unique_ptr<xbase::TableIndexer> indexer;
    EXPECT_TRUE(xbase::TableIndexer::CreateProduction(
                    t.get(), {{"L_CLAIM", "STR(CLAIM,10)+STR(LINE,3)", "", false, false}}, &indexer)
                    .ok());
    EXPECT_TRUE(indexer->Close().ok());
    EXPECT_TRUE(t->Close().ok());
    return path;
  }

  std::string NoteAt(const std::string& path, uint32_t recno) {
    std::unique_ptr<xbase::Table> t;
    std::string text = "<none>";
    if (xbase::Table::Open(path, {true}, &t).ok() && t->Go(recno).ok()) {
      EXPECT_TRUE(t->GetMemo(2, &text).ok());
    }
    return text;
  }
};

TEST_F(LockTest, LockedRecordsChangedAlongATagAreStoredWhenLeftOrClosed) {
  // Claim 7 has three lines, stored out of tag order; claim 9 one.
  const std::string path = MakeAttachments({{7, 2}, {9, 1}, {7, 1}, {7, 3}});
  Data4* d = d4open(s_, path.c_str());
  ASSERT_NE(d, nullptr);
  Index4* index = i4open(d, dir_.Path("ATTACH.MDX").c_str());
  ASSERT_NE(index, nullptr);
  d4tagSelectP(d, d4tag(d, "L_CLAIM"));
  Field4* note = d4field(d, "NOTE");
  const char* key = "         7";

  // Each record of claim 7 is locked and changed, then left by seek next.
  int visited = 0;
  for (int rc = d4seek(d, key); rc == r4success; rc = d4seekNext(d, key)) {
    ASSERT_EQ(d4lockInternal(d, d4recNoLow(d), 1, 1), 0);
    ASSERT_EQ(f4memoAssign(note, ("line " + std::to_string(++visited)).c_str()), 0);
  }
  EXPECT_EQ(visited, 3);
  // Left by a seek for another claim, then by a skip.
  ASSERT_EQ(d4seek(d, "         9"), r4success);
  ASSERT_EQ(d4lockInternal(d, d4recNoLow(d), 1, 1), 0);
  ASSERT_EQ(f4memoAssign(note, "claim nine"), 0);
  ASSERT_EQ(d4skip(d, 1), r4eof);
  // The last change is stored by the close, index first as every caller
  // closes.
  ASSERT_EQ(d4seek(d, "         7  3"), r4success);
  ASSERT_EQ(d4lockInternal(d, d4recNoLow(d), 1, 1), 0);
  ASSERT_EQ(f4memoAssign(note, "closed"), 0);
  ASSERT_EQ(i4close(index), 0);
  ASSERT_EQ(d4unlock(d), 0);
  ASSERT_EQ(d4close(d), 0);

  EXPECT_EQ(NoteAt(path, 3), "line 1");  // 7/1
  EXPECT_EQ(NoteAt(path, 1), "line 2");  // 7/2
  EXPECT_EQ(NoteAt(path, 4), "closed");  // 7/3
  EXPECT_EQ(NoteAt(path, 2), "claim nine");
}

TEST_F(LockTest, LockIsRefusedWhereTheChangeCouldNotBeStored) {
  const std::string path = MakeAttachments({{7, 1}, {7, 2}});
  {
    Data4* d = d4open(s_, path.c_str());
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d4go(d, 1), r4success);
    EXPECT_EQ(d4lockInternal(d, 0, 1, 1), e4lock);
    code4errorCode(s_, 0);
    EXPECT_EQ(d4lockInternal(d, 3, 1, 1), e4lock);  // past the last record
    code4errorCode(s_, 0);
    EXPECT_EQ(d4lockInternal(d, 2, 1, 1), r4success);  // any existing record
    EXPECT_EQ(d4lockInternal(nullptr, 1, 1, 1), e4parm);
    ASSERT_EQ(d4close(d), 0);
  }

  // A table the engine may only read (a read-only file in the work folder).
  class ReadOnly : public EnvWrapper {
   public:
    explicit ReadOnly(std::string path) : EnvWrapper(Env::Default()), path_(std::move(path)) {}
    Status OpenFile(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override {
      if (path == path_ && mode != OpenMode::kReadOnly) return Status::IOError("access denied");
      return target()->OpenFile(path, mode, file);
    }

   private:
    std::string path_;
  } env(path);
  ScopedEnv scoped(&env);
  Data4* d = d4open(s_, path.c_str());
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d4go(d, 1), r4success);
  EXPECT_EQ(d4lockInternal(d, 1, 1, 1), e4lock);
  EXPECT_NE(std::string(error4text(s_, e4lock)).find("read-only"), std::string::npos);
  code4errorCode(s_, 0);
  ASSERT_EQ(d4close(d), 0);
  EXPECT_EQ(NoteAt(path, 1), "");
}

}  // namespace
}  // namespace dbup::engine
