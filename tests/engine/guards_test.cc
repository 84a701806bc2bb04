/*
 * Tests the scope guards from engine/guards.h on the shared session. TableGuard opens a table and
 * index and stores and closes them at scope end. ErrorCodeReset and FieldLookup leave no error
 * code pending once their scope ends.
 */
#include "engine/guards.h"

#include <string>

#include "engine_fixture.h"

namespace dbup::engine {
namespace {

TEST_F(EngineTest, TableGuardStoresClosesAndClearsTheErrorOnEveryPath) {
  std::string path = MakeTable("T.DBF", {"a"});
  {
    TableGuard guard(s_);
    ASSERT_TRUE(guard.Open(path));
    ASSERT_EQ(d4top(guard.table()), 0);
    f4assign(d4field(guard.table(), "NAME"), "guarded");
    EXPECT_EQ(d4field(guard.table(), "NOSUCH"), nullptr);  // leaves an error pending
  }
  EXPECT_EQ(code4errorCode(s_, 0), 0);
  // The name was stored by the guard's close, with no explicit write.
  EXPECT_EQ(NameAt(path, 1), "guarded");

  TableGuard missing(s_);
  EXPECT_FALSE(missing.Open(dir_.Path("MISSING.DBF")));
  EXPECT_FALSE(missing.OpenIndex(dir_.Path("MISSING.MDX")));
  // Closing a guard whose opens failed leaves no error pending.
  missing.Close();
  EXPECT_EQ(code4errorCode(s_, 0), 0);
}

TEST_F(EngineTest, ErrorCodeResetClearsAtScopeEnd) {
  {
    ErrorCodeReset reset(s_);
    EXPECT_EQ(d4open(s_, dir_.Path("MISSING.DBF").c_str()), nullptr);
  }
  EXPECT_EQ(code4errorCode(s_, 0), 0);
}

TEST_F(EngineTest, FieldLookupFindsNamesAfterAMissingOne) {
  std::string path = MakeTable("T.DBF", {"a"});
  TableGuard guard(s_);
  ASSERT_TRUE(guard.Open(path));
  {
    const FieldLookup field(guard);
    EXPECT_EQ(field("NOSUCH"), nullptr);
    // The miss must not make the look-ups after it fail too.
    EXPECT_NE(field("NAME"), nullptr);
    EXPECT_NE(field("AMOUNT"), nullptr);
  }
  EXPECT_EQ(code4errorCode(s_, 0), 0);
}

}  // namespace
}  // namespace dbup::engine
