// The precondition test on real tables: every test kind, optional tables,
// unreadable tables, and no engine error left behind.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "job/archive_folders.h"
#include "job/job_context.h"
#include "platform/env.h"
#include "platform/path.h"
#include "support/temp_dir.h"
#include "update/catalogue.h"
#include "update/step_needed.h"
#include "xbase/table.h"

namespace dbup::update {
namespace {

// Each test runs against a fresh temporary folder that serves as the context's data folder, with
// an engine session open on that context.
class StepNeededTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_.dirs.data = tmp_.path();
    ASSERT_TRUE(session_.ok());
  }
  void MakeTable(const std::string& name, const std::vector<xbase::FieldSpec>& fields) {
    std::unique_ptr<xbase::Table> t;
    ASSERT_TRUE(xbase::Table::Create(tmp_.Path(name + ".dbf"), fields, {}, &t).ok());
    ASSERT_TRUE(t->Close().ok());
  }
  bool Needed(const StepRow& row) {
    const bool needed = StepNeeded(ctx_, row, ctx_.dirs.data);
    // After each test, the session's error code must be back at zero, so a failed open or lookup
    // does not leak into the next engine call.
    EXPECT_EQ(code4errorCode(ctx_.session, 0), 0) << "an engine error was left pending";
    return needed;
  }
  StepRow Row(TestKind test, const char* name, int value, bool optional = false) {
    // Starts from step 92's catalogue row and overrides its table, test and optional flag, so
    // every case inspects the single table t.
    StepRow row = *FindStep(92);
    row.tables = {"t"};
    row.test = test;
    row.test_name = name;
    row.test_value = value;
    row.optional = optional;
    return row;
  }

  testing::TempDir tmp_;
  JobContext ctx_;
  // Declared after ctx_, so the session is built from a context that is already constructed. SetUp
  // only checks that the session opened.
  SessionScope session_{ctx_};
};

TEST_F(StepNeededTest, EveryFieldTestKind) {
  // NAME is character width 35, UNITS is numeric with one decimal, and COUNT is numeric with none.
  MakeTable("t", {{"NAME", 'C', 35, 0}, {"UNITS", 'N', 7, 1}, {"COUNT", 'N', 5, 0}});
  struct Case {
    TestKind test;
    const char* field;
    int value;
    bool needed;
  };
  // The width and decimal tests count a missing field as needed, but kNoDecimals does not. For
  // example, kWidthBelow with 36 on NAME is needed because 35 < 36, while 35 is not.
  const Case kCases[] = {
      {TestKind::kFieldMissing, "NAME", 0, false},   {TestKind::kFieldMissing, "EMAIL", 0, true},
      {TestKind::kFieldPresent, "NAME", 0, true},    {TestKind::kFieldPresent, "EMAIL", 0, false},
      {TestKind::kWidthBelow, "NAME", 35, false},    {TestKind::kWidthBelow, "NAME", 36, true},
      {TestKind::kWidthBelow, "EMAIL", 10, true},    {TestKind::kWidthAtMost, "NAME", 35, true},
      {TestKind::kWidthAtMost, "NAME", 34, false},   {TestKind::kDecimalsBelow, "UNITS", 2, true},
      {TestKind::kDecimalsBelow, "UNITS", 1, false}, {TestKind::kDecimalsBelow, "EMAIL", 1, true},
      {TestKind::kNoDecimals, "COUNT", 0, true},     {TestKind::kNoDecimals, "UNITS", 0, false},
      {TestKind::kNoDecimals, "EMAIL", 0, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Needed(Row(c.test, c.field, c.value)), c.needed)
        << static_cast<int>(c.test) << " " << c.field << " " << c.value;
  }
}

TEST_F(StepNeededTest, MissingOrUnreadableTablesAreNeededUnlessOptional) {
  // No t.dbf exists yet, so a required table is needed and an optional one is skipped.
  EXPECT_TRUE(Needed(Row(TestKind::kFieldMissing, "NAME", 0)));
  EXPECT_FALSE(Needed(Row(TestKind::kFieldMissing, "NAME", 0, /*optional=*/true)));
  // A file that is not a table counts as needed even for an optional row, so the step is not
  // silently dropped.
  ASSERT_TRUE(WriteStringToFile(tmp_.Path("t.dbf"), "not a table").ok());
  EXPECT_TRUE(Needed(Row(TestKind::kFieldMissing, "NAME", 0, true)));
  EXPECT_TRUE(Needed(Row(TestKind::kFieldPresent, "NAME", 0)));
}

TEST_F(StepNeededTest, FindsUpperCaseFilesCopiedFromWindows) {
  std::unique_ptr<xbase::Table> t;
  // The file exists only under an upper-case name, while the row names the table in lower case.
  ASSERT_TRUE(xbase::Table::Create(tmp_.Path("T.DBF"), {{"NAME", 'C', 10, 0}}, {}, &t).ok());
  ASSERT_TRUE(t->Close().ok());
  EXPECT_FALSE(Needed(Row(TestKind::kFieldMissing, "NAME", 0, true)));
}

// Two archive families each get two subfolders. bcclaim goes into one subfolder of each, and
// another table into a third. Only folders holding bcclaim are listed, archub92's first even
// though arch1500 sorts before it.
TEST(ArchiveListTest, ListsFoldersHoldingTheTableHub92First) {
  testing::TempDir tmp;
  Env* env = Env::Current();
  const char sep = kPathSeparator;
  for (std::string d : {"archub92", "arch1500"}) {
    ASSERT_TRUE(env->CreateDirectory(tmp.Path(d)).ok());
    for (std::string a : {"A1", "A2"}) {
      ASSERT_TRUE(env->CreateDirectory(tmp.Path(d + sep + a)).ok());
    }
  }
  for (std::string f :
       {"archub92/A2/bcclaim.dbf", "arch1500/A1/bcclaim.dbf", "archub92/A1/bsclaim.dbf"}) {
    std::string path = f;
    // Paths are written with '/' and converted to the platform separator before use.
    for (char& c : path) {
      if (c == '/') c = sep;
    }
    ASSERT_TRUE(WriteStringToFile(tmp.Path(path), "x").ok());
  }
  // Each entry is relative to the root and ends in a separator.
  const std::vector<std::string> expected = {std::string("archub92") + sep + "A2" + sep,
                                             std::string("arch1500") + sep + "A1" + sep};
  EXPECT_EQ(ListArchiveDirectories(tmp.path(), "bcclaim.dbf"), expected);
  EXPECT_TRUE(ListArchiveDirectories(tmp.path(), "bslines.dbf").empty());
}

}  // namespace
}  // namespace dbup::update
