// The claim key, and the finder that walks a claim's rows of a table being
// appended to without its index: it must visit exactly the rows a seek
// would, in the same order, however the walks and appends come.
#include "convert/claim_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/guards.h"
#include "platform/path.h"
#include "translation_tables.h"

namespace dbup::convert {
namespace {

using testing::Clone;
using testing::Row;
using testing::WriteRows;

TEST(ClaimKeyTest, RightAlignsTheClaimInTenCharactersAndCutsLongerNumbers) {
  EXPECT_EQ(ClaimKey(815, "REFC").text(), "       815REFC");
  EXPECT_EQ(ClaimKey(815).text(), "       815");
  EXPECT_EQ(ClaimKey(-5, "CL").text(), "        -5CL");
  EXPECT_EQ(ClaimKey(1234567890).text(), "1234567890");
  EXPECT_EQ(ClaimKey(12345678901L, "X").text(), "1234567890X");
  EXPECT_EQ(ClaimKey(12345678901L, "X").claim(), "1234567890");
  EXPECT_STREQ(ClaimKey(7, "MP").c_str(), "         7MP");
}

class ClaimRowFinderTest : public testing::TranslationTest {
 protected:
  // bscob rows told apart by CO_LNSEQC; record numbers 1 to 6.
  void SetUp() override {
    TranslationTest::SetUp();
    structure_ = Clone("bscob", 169);
  }
  // With stale_index, the index holds none of the rows, as the common field
  // copy leaves it for a translation that rebuilds it at its end.
  void Write(bool stale_index = false) {
    if (stale_index) {
      WriteRows(Old(), structure_, {});
      ASSERT_TRUE(Env::Current()->CopyFile(JoinPath(Old(), "bscob.mdx"), empty_index()).ok());
    }
    WriteRows(New(), structure_,
              {Cob("5", "CL", "1"), Cob("3", "CL", "2"), Cob("5", "MP", "3"),
               Row{{"*", ""}, {"CO_CLAIM", "5"}, {"CO_TYPE", "CL"}, {"CO_LNSEQC", "4"}},
               Cob("12", "CL", "5"), Cob("5", "CLX", "6")});
    if (stale_index) {
      ASSERT_TRUE(Env::Current()->RenameFile(empty_index(), JoinPath(New(), "bscob.mdx")).ok());
    }
    ASSERT_TRUE(table_.OpenWithIndex(New(), "bscob"));
    ASSERT_TRUE(engine::Positioned(table_.SelectTop("BY_CLMTYP")));
    engine::FieldLookup field(table_);
    claim_ = field("CO_CLAIM");
    type_ = field("CO_TYPE");
    seq_ = field("CO_LNSEQC");
    ASSERT_TRUE(field.AllFound());
  }
  std::string empty_index() const { return tmp_.Path("empty.mdx"); }
  static Row Cob(const char* claim, const char* type, const char* seq) {
    return {{"CO_CLAIM", claim}, {"CO_TYPE", type}, {"CO_LNSEQC", seq}};
  }

  // The CO_LNSEQC of every row the walk visits, "*" before a deleted one.
  std::vector<std::string> Walk(ClaimRowFinder& rows, long claim, const char* type) {
    std::vector<std::string> seen;
    const WalkEnd end = rows.Walk(ClaimKey(claim, type), [&] {
      seen.push_back((d4deleted(table_.table()) ? "*" : "") + std::to_string(f4int(seq_)));
      return true;
    });
    EXPECT_EQ(end, WalkEnd::kRanOut);
    return seen;
  }

  void Append(ClaimRowFinder& rows, int claim, const char* type, int seq) {
    ASSERT_EQ(d4appendBlank(table_.table()), 0);
    f4assignInt(claim_, claim);
    f4assign(type_, type);
    f4assignInt(seq_, seq);
    ASSERT_TRUE(engine::WriteCurrent(table_.table()));
    rows.Appended();
  }

  fixture::TableStructure structure_;
  engine::TableGuard table_{ctx_.session};
  Field4* claim_ = nullptr;
  Field4* type_ = nullptr;
  Field4* seq_ = nullptr;
};

using Seen = std::vector<std::string>;

TEST_F(ClaimRowFinderTest, FindsWhatASeekFindsAlsoAfterAppendsAndWalksBackInTheClaims) {
  ASSERT_NO_FATAL_FAILURE(Write());
  ClaimRowFinder rows(table_.table(), claim_, type_, {"CL"});
  EXPECT_EQ(Walk(rows, 3, "CL"), (Seen{"2"}));
  // A type is a prefix, as in a seek; deleted rows are visited, in tag order.
  EXPECT_EQ(Walk(rows, 5, "CL"), (Seen{"1", "*4", "6"}));
  ASSERT_NO_FATAL_FAILURE(Append(rows, 5, "CL", 7));
  ASSERT_NO_FATAL_FAILURE(Append(rows, 5, "CLX", 8));
  EXPECT_EQ(Walk(rows, 5, "CL"), (Seen{"1", "*4", "7", "6", "8"}));
  EXPECT_EQ(Walk(rows, 7, "CL"), Seen{});
  EXPECT_EQ(Walk(rows, 12, "CL"), (Seen{"5"}));
  // Back to an earlier claim: its appended rows are still found.
  EXPECT_EQ(Walk(rows, 5, "CL"), (Seen{"1", "*4", "7", "6", "8"}));
  ASSERT_NO_FATAL_FAILURE(Append(rows, 3, "CL", 9));
  EXPECT_EQ(Walk(rows, 3, "CL"), (Seen{"2", "9"}));
  EXPECT_EQ(code4errorCode(ctx_.session, 0), 0);
}

// Walks back to an earlier claim go to the tag: the index is rebuilt before
// the first seek, and from then on holds the rows appended as well.
TEST_F(ClaimRowFinderTest, AnIndexWithoutTheRowsIsRebuiltBeforeTheFirstSeek) {
  ASSERT_NO_FATAL_FAILURE(Write(/*stale_index=*/true));
  ClaimRowFinder rows(table_.table(), claim_, type_, {"CL"});
  EXPECT_EQ(Walk(rows, 5, "CL"), (Seen{"1", "*4", "6"}));
  ASSERT_NO_FATAL_FAILURE(Append(rows, 5, "CL", 7));
  EXPECT_EQ(Walk(rows, 12, "CL"), (Seen{"5"}));
  EXPECT_EQ(Walk(rows, 3, "CL"), (Seen{"2"}));
  EXPECT_EQ(Walk(rows, 5, "CL"), (Seen{"1", "*4", "7", "6"}));
  ASSERT_NO_FATAL_FAILURE(Append(rows, 3, "CL", 8));
  EXPECT_EQ(Walk(rows, 3, "CL"), (Seen{"2", "8"}));
  EXPECT_EQ(code4errorCode(ctx_.session, 0), 0);
}

// The CO_LNSEQC of the rows a seek of the claim and type finds on the tag.
std::vector<std::string> Sought(Data4* table, Field4* seq, long claim, const char* type) {
  std::vector<std::string> seen;
  const WalkEnd end = WalkClaimRows(table, ClaimKey(claim, type), [&] {
    seen.push_back((d4deleted(table) ? "*" : "") + std::to_string(f4int(seq)));
    return true;
  });
  EXPECT_EQ(end, WalkEnd::kRanOut);
  return seen;
}

// With the index set aside, rows are appended while no index is open; the
// reindex at the end must still build it from every row, and a walk that
// has to seek must find the index back, rebuilt, on the finder's tag.
TEST_F(ClaimRowFinderTest, AnIndexSetAsideIsBuiltFromEveryRowByTheReindex) {
  ASSERT_NO_FATAL_FAILURE(Write(/*stale_index=*/true));
  ClaimRowFinder rows(table_.table(), claim_, type_, {"CL"});
  ASSERT_TRUE(rows.SetIndexAside(&table_, "BY_CLMTYP"));
  EXPECT_EQ(table_.index(), nullptr);
  EXPECT_EQ(Walk(rows, 5, "CL"), (Seen{"1", "*4", "6"}));
  ASSERT_NO_FATAL_FAILURE(Append(rows, 5, "CL", 7));
  ASSERT_NO_FATAL_FAILURE(Append(rows, 12, "CL", 8));
  ASSERT_TRUE(rows.Reindex());
  ASSERT_NE(table_.index(), nullptr);
  EXPECT_EQ(Sought(table_.table(), seq_, 5, "CL"), (Seen{"1", "*4", "7", "6"}));
  EXPECT_EQ(Sought(table_.table(), seq_, 12, "CL"), (Seen{"5", "8"}));
  EXPECT_EQ(code4errorCode(ctx_.session, 0), 0);
}

TEST_F(ClaimRowFinderTest, AWalkThatMustSeekOpensTheIndexSetAsideAgain) {
  ASSERT_NO_FATAL_FAILURE(Write(/*stale_index=*/true));
  // A tag selected other than the finder's: the seeks must go to its own.
  ASSERT_TRUE(engine::Positioned(table_.SelectTop(nullptr)));
  ClaimRowFinder rows(table_.table(), claim_, type_, {"CL"});
  ASSERT_TRUE(rows.SetIndexAside(&table_, "BY_CLMTYP"));
  EXPECT_EQ(Walk(rows, 12, "CL"), (Seen{"5"}));
  ASSERT_NO_FATAL_FAILURE(Append(rows, 12, "CL", 7));
  // Back to an earlier claim: from here on seeks.
  EXPECT_EQ(Walk(rows, 5, "CL"), (Seen{"1", "*4", "6"}));
  EXPECT_NE(table_.index(), nullptr);
  ASSERT_NO_FATAL_FAILURE(Append(rows, 3, "CL", 8));
  EXPECT_EQ(Walk(rows, 3, "CL"), (Seen{"2", "8"}));
  EXPECT_EQ(Walk(rows, 12, "CL"), (Seen{"5", "7"}));
  ASSERT_TRUE(rows.Reindex());
  EXPECT_EQ(Sought(table_.table(), seq_, 3, "CL"), (Seen{"2", "8"}));
  EXPECT_EQ(code4errorCode(ctx_.session, 0), 0);
}

TEST_F(ClaimRowFinderTest, ARowAppendedForAnotherClaimThanTheLastWalkedIsFound) {
  ASSERT_NO_FATAL_FAILURE(Write());
  ClaimRowFinder rows(table_.table(), claim_, type_, {"CL", "MP"});
  EXPECT_EQ(Walk(rows, 5, "MP"), (Seen{"3"}));
  ASSERT_NO_FATAL_FAILURE(Append(rows, 20, "CL", 7));
  ASSERT_NO_FATAL_FAILURE(Append(rows, 5, "MP", 8));
  EXPECT_EQ(Walk(rows, 20, "CL"), (Seen{"7"}));
  EXPECT_EQ(Walk(rows, 5, "MP"), (Seen{"3", "8"}));
}

TEST_F(ClaimRowFinderTest, RowsAppendedBeforeTheFirstWalkAreFound) {
  ASSERT_NO_FATAL_FAILURE(Write());
  ClaimRowFinder rows(table_.table(), claim_, type_, {"CL"});
  ASSERT_NO_FATAL_FAILURE(Append(rows, 3, "CL", 7));
  EXPECT_EQ(Walk(rows, 3, "CL"), (Seen{"2", "7"}));
  ASSERT_NO_FATAL_FAILURE(Append(rows, 3, "CL", 8));
  EXPECT_EQ(Walk(rows, 3, "CL"), (Seen{"2", "7", "8"}));
}

}  // namespace
}  // namespace dbup::convert
