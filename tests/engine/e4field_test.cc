/*
 * Tests of field access through the engine's d4/f4 entry points, on tables built by the fixture's
 * MakeTable. They cover finding fields by name and by 1-based position, reading and assigning
 * numbers, copying records into a table of another structure, copying runs of fields byte for
 * byte, and reading a damaged memo. A failed look-up leaves an error code pending on the shared
 * session s_, and that code blocks later look-ups until code4errorCode(s_, 0) reads and clears it.
 * The tests therefore clear or check that code before they end.
 */
#include <memory>
#include <string>
#include <vector>

#include "engine/e4api.h"
#include "engine_fixture.h"

namespace dbup::engine {
namespace {

TEST_F(EngineTest, MissingFieldLeavesAnErrorPendingUntilCleared) {
  Data4* d = d4open(s_, MakeTable("T.DBF", {"a"}).c_str());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d4field(d, "NOSUCH"), nullptr);
  // NAME exists, yet this look-up still fails, because the e4fieldName error from the miss is
  // still pending.
  EXPECT_EQ(d4field(d, "NAME"), nullptr);  // blocked while pending
  // Reading the code with 0 returns it and resets it, which is why the look-up after it succeeds.
  EXPECT_EQ(code4errorCode(s_, 0), e4fieldName);
  EXPECT_NE(d4field(d, "NAME"), nullptr);
}

TEST_F(EngineTest, DescribesFields) {
  Data4* d = d4open(s_, MakeTable("T.DBF", {}).c_str());
  ASSERT_NE(d, nullptr);
  // MakeTable's structure has three fields: position 2 is AMOUNT (N, 8 wide, 2 decimals) and
  // position 3 is a memo.
  ASSERT_EQ(d4numFields(d), 3);
  Field4* f = d4fieldJ(d, 2);
  EXPECT_STREQ(f4name(f), "AMOUNT");
  EXPECT_EQ(f4type(f), 'N');
  EXPECT_EQ(f4len(f), 8);
  EXPECT_EQ(f4decimals(f), 2);
  EXPECT_EQ(f4type(d4fieldJ(d, 3)), 'M');
  EXPECT_EQ(d4fieldJ(d, 4), nullptr);
  // Clears the error that the out-of-range position 4 left pending.
  code4errorCode(s_, 0);
}

TEST_F(EngineTest, NumbersReadAndAssigned) {
  Data4* d = d4open(s_, MakeTable("T.DBF", {"a"}).c_str());
  ASSERT_NE(d, nullptr);
  Field4* amount = d4field(d, "AMOUNT");
  ASSERT_EQ(d4top(d), 0);
  double v = -1;
  EXPECT_EQ(f4double2(amount, &v), 0);
  EXPECT_EQ(v, 0.0);  // blank
  // 2.675 is rounded to two decimals and right-aligned in the 8 bytes, giving "    2.68".
  f4assignDouble(amount, 2.675);
  EXPECT_STREQ(f4str(amount), "    2.68");
  EXPECT_EQ(f4double2(amount, &v), 0);
  EXPECT_EQ(v, 2.68);
  f4assignInt(amount, -42);
  EXPECT_STREQ(f4str(amount), "  -42.00");
  EXPECT_EQ(f4int(amount), -42);
  // "123456.789" needs more than the 8 characters the field has, so the field is filled with
  // asterisks.
  f4assign(amount, "123456.789");
  EXPECT_STREQ(f4str(amount), "********");
  EXPECT_EQ(code4errorCode(s_, 0), 0);  // an overflow is no engine error
}

// The common field copy of an update step: old records into a new table of
// another structure, by field name, memos as memo text.
TEST_F(EngineTest, CopiesRecordsIntoANewStructureByFieldName) {
  // Only "first" and "third" reach the new table, so the d4deleted check in the copy loop skips
  // the "*gone" record.
  std::string old_path = MakeTable("OLD.DBF", {"first", "*gone", "third"});
  std::string new_path = dir_.Path("NEW.DBF");
  {
    std::unique_ptr<xbase::Table> t;
    // NAME and AMOUNT have other widths here than in the old table, and EXTRA has no counterpart
    // there, so EXTRA stays blank.
    ASSERT_TRUE(xbase::Table::Create(new_path,
                                     {{"EXTRA", 'C', 4, 0},
                                      {"NAME", 'C', 3, 0},
                                      {"AMOUNT", 'N', 10, 3},
                                      {"NOTE", 'M', 10, 0}},
                                     {}, &t)
                    .ok());
  }
  Data4* from = d4open(s_, old_path.c_str());
  Data4* to = d4open(s_, new_path.c_str());
  ASSERT_NE(from, nullptr);
  ASSERT_NE(to, nullptr);
  ASSERT_EQ(d4go(from, 1), 0);
  f4assignDouble(d4field(from, "AMOUNT"), 12.5);
  // Stores the change to record 1, so the copy reads 12.5; the third record's AMOUNT stays blank.
  ASSERT_EQ(d4writeLow(from, 1, 0, 1), 0);

  struct Pair {
    Field4* from;
    Field4* to;
    int type;
  } map[4];
  int n = 0;
  // Each old field is looked up by name in the new table. A miss would leave an error pending that
  // blocks the look-ups after it, so it is cleared before moving on.
  for (short j = 1; j <= d4numFields(from); ++j) {
    Field4* f = d4fieldJ(from, j);
    Field4* t = d4field(to, f4name(f));
    if (t == nullptr) {
      code4errorCode(s_, 0);
      continue;
    }
    map[n++] = {f, t, f4type(f)};
  }
  ASSERT_EQ(n, 3);
  for (int rc = d4top(from); rc == 0; rc = d4skip(from, 1)) {
    if (d4deleted(from)) continue;
    ASSERT_EQ(d4appendBlank(to), 0);
    for (int i = 0; i < n; ++i) {
      if (map[i].type == 'M') {
        // Memos are copied as text, not with f4assignField.
        ASSERT_EQ(f4memoAssign(map[i].to, f4memoStr(map[i].from)), 0);
      } else {
        // The value is converted to the target's format: "first" is cut to the 3-byte "fir", and
        // 12.5 becomes "    12.500" at width 10 with 3 decimals.
        f4assignField(map[i].to, map[i].from);
      }
    }
    ASSERT_EQ(d4writeLow(to, d4recNoLow(to), 0, 1), 0);
  }
  EXPECT_EQ(code4errorCode(s_, 0), 0);
  ASSERT_EQ(d4recCount(to), 2);
  ASSERT_EQ(d4top(to), 0);
  EXPECT_STREQ(f4str(d4field(to, "EXTRA")), "    ");
  EXPECT_STREQ(f4str(d4field(to, "NAME")), "fir");
  EXPECT_STREQ(f4str(d4field(to, "AMOUNT")), "    12.500");
  EXPECT_STREQ(f4memoStr(d4field(to, "NOTE")), "memo of first");
  ASSERT_EQ(d4skip(to, 1), 0);
  EXPECT_STREQ(f4str(d4field(to, "NAME")), "thi");
  // A blank number stays blank (ten spaces) rather than becoming zero.
  EXPECT_STREQ(f4str(d4field(to, "AMOUNT")), "          ");
  EXPECT_STREQ(f4memoStr(d4field(to, "NOTE")), "memo of third");
}

// A run of fields is copied byte for byte only where every field of it
// agrees with its counterpart; anything else copies nothing.
TEST_F(EngineTest, AssignsARunOfFieldsOfOneFormatAsTheirBytesStand) {
  auto make = [&](const char* file, const std::vector<xbase::FieldSpec>& fields) {
    std::unique_ptr<xbase::Table> t;
    EXPECT_TRUE(xbase::Table::Create(dir_.Path(file), fields, {}, &t).ok());
    EXPECT_TRUE(t->Close().ok());
    return dir_.Path(file);
  };
  const std::string from_path = make(
      "FROM.DBF",
      {{"A", 'C', 3, 0}, {"B", 'N', 6, 2}, {"C", 'D', 8, 0}, {"M", 'M', 10, 0}, {"X", 'C', 4, 0}});
  const std::string to_path = make(
      "TO.DBF",
      {{"A", 'C', 3, 0}, {"B", 'N', 6, 2}, {"C", 'D', 8, 0}, {"M", 'M', 10, 0}, {"X", 'C', 5, 0}});
  Data4* from = d4open(s_, from_path.c_str());
  Data4* to = d4open(s_, to_path.c_str());
  ASSERT_NE(from, nullptr);
  ASSERT_NE(to, nullptr);
  ASSERT_EQ(d4appendBlank(from), 0);
  f4assign(d4field(from, "A"), "ab");
  f4assign(d4field(from, "B"), "1.5");
  f4assign(d4field(from, "C"), "20240229");
  ASSERT_EQ(f4memoAssign(d4field(from, "M"), "memo"), 0);
  f4assign(d4field(from, "X"), "wxyz");
  ASSERT_EQ(d4appendBlank(to), 0);

  struct Refused {
    const char* to;
    const char* from;
    int count;
  } const kRefused[] = {
      {"A", "A", 4},  // reaches the memo
      {"X", "X", 1},  // another width
      {"A", "B", 1},  // another type
      {"B", "B", 5},  // past the last field
      {"C", "C", 0},
  };
  for (const Refused& r : kRefused) {
    SCOPED_TRACE(std::string(r.to) + "<-" + r.from + " x" + std::to_string(r.count));
    // Each refused run returns e4parm and leaves it pending, and the target's A stays blank, so
    // nothing was copied.
    EXPECT_EQ(f4assignRun(d4field(to, r.to), d4field(from, r.from), r.count), e4parm);
    EXPECT_EQ(code4errorCode(s_, 0), e4parm);
    EXPECT_STREQ(f4str(d4field(to, "A")), "   ");
  }
  EXPECT_EQ(f4assignRun(nullptr, d4field(from, "A"), 1), e4parm);

  // A, B and C agree in type and width with their counterparts, so their bytes are copied; the
  // memo and X lie outside the run of three and keep their blank values.
  ASSERT_EQ(f4assignRun(d4field(to, "A"), d4field(from, "A"), 3), 0);
  EXPECT_STREQ(f4str(d4field(to, "A")), "ab ");
  EXPECT_STREQ(f4str(d4field(to, "B")), "  1.50");
  EXPECT_STREQ(f4str(d4field(to, "C")), "20240229");
  EXPECT_STREQ(f4memoStr(d4field(to, "M")), "");
  EXPECT_STREQ(f4str(d4field(to, "X")), "     ");
  // Stored like any other change of the record.
  ASSERT_EQ(d4close(to), 0);
  // The reopened table shows that the close stored the copied bytes.
  Data4* reopened = d4open(s_, to_path.c_str());
  ASSERT_NE(reopened, nullptr);
  ASSERT_EQ(d4top(reopened), 0);
  EXPECT_STREQ(f4str(d4field(reopened, "C")), "20240229");
  EXPECT_EQ(code4errorCode(s_, 0), 0);
}

TEST_F(EngineTest, DamagedMemoReadsAsEmptyWithAnError) {
  std::string path = MakeTable("T.DBF", {"a"});
  std::string dbt;
  ASSERT_TRUE(ReadFileToString(dir_.Path("T.dbt"), &dbt).ok());
  // The shortened memo file makes the first record's memo unreadable: it reads as empty and leaves
  // e4memo pending.
  dbt.resize(516);
  ASSERT_TRUE(WriteStringToFile(dir_.Path("T.dbt"), dbt).ok());
  Data4* d = d4open(s_, path.c_str());
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d4top(d), 0);
  EXPECT_STREQ(f4memoStr(d4field(d, "NOTE")), "");
  EXPECT_EQ(code4errorCode(s_, 0), e4memo);
}

}  // namespace
}  // namespace dbup::engine
