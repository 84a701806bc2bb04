// The day counts of old institutional claims into "V" rows of the claim code
// table, with the expected rows written out by hand; and the new table's
// tag read key for key by Perl's XBase::Index as by dbftool.
#include "convert/claim_codes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/job_context.h"
#include "platform/env.h"
#include "support/table_views.h"
#include "support/temp_dir.h"
#include "translation_tables.h"

namespace dbup::convert {
namespace {

using testing::Before;
using testing::Clone;
using testing::ReadRows;
using testing::Row;
using testing::Without;
using testing::WriteRows;
using Rows = std::vector<std::string>;

const std::vector<std::string> kCodeFields = {"CD_CLAIM", "CD_TYPE", "CD_SEQ", "CD_CODE",
                                              "CD_AMOUNT"};

Row Claim(const char* claim, const char* covered, const char* non_covered, const char* co,
          const char* lifetime) {
  return {{"CLAIM", claim},
          {"C_COVDAYS", covered},
          {"C_NCOVDAY", non_covered},
          {"C_CODAYS", co},
          {"C_LTRDAYS", lifetime}};
}

Row Code(const char* claim, const char* type, const char* seq, const char* code,
         const char* amount) {
  return {{"CD_CLAIM", claim},
          {"CD_TYPE", type},
          {"CD_SEQ", seq},
          {"CD_CODE", code},
          {"CD_AMOUNT", amount}};
}

Row Deleted(Row row) {
  row["*"] = "";
  return row;
}

class ClaimCodesTest : public testing::TranslationTest {
 protected:
  std::string Codes() const { return tmp_.Path("new/bcccodes.dbf"); }

  bool Translate() {
    const bool ok = Translate0153(ctx_.session, Old(), New());
    EXPECT_EQ(code4errorCode(ctx_.session, 0), 0) << "an engine error was left pending";
    return ok;
  }
};

TEST_F(ClaimCodesTest, DayCountsBecomeValueCodeRows) {
  // Record order is not claim order: the claims are visited in CLM_ALL.
  WriteRows(
      Old(), Before("bcclaim", 153),
      {Claim("11", "1", "2", "3", "4"),  // every count, no rows
       Claim("1", "0", "0", "0", "0"),   // all 0: rows left alone
       Claim("2", "3", "0", "0", "0"),   // no code rows
       Claim("3", "4", "1", "0", "0"),   // numbered after 01 and 02
       Claim("4", "0", "2", "0", "0"),   // "80" becomes 0, "81" added
       Claim("5", "6", "0", "0", "0"),   // two "80" rows
       Claim("6", "1", "0", "0", "0"),   // other types neither count nor change
       Claim("7", "-2", "0", "0", "3"),  // negative; past 99
       Claim("8", "2", "0", "0", "0"),   // a deleted row neither counts nor changes
       Deleted(Claim("9", "5", "5", "5", "5")), Claim("10", "0", "0", "8", "0"),  // a padded code
       Claim("12", "1", "0", "0", "0")});  // claim 120's rows are not claim 12's
  WriteRows(New(), Clone("bcccodes", 153),
            {Code("1", "V", "01", "80", "5"), Code("1", "V", "02", "81", "7"),
             Code("3", "V", "01", "A1", "10"), Code("3", "V", "02", "A2", "20"),
             Code("4", "V", "01", "80", "5"), Code("5", "V", "01", "80", "1"),
             Code("5", "V", "02", "80", "2"), Code("6", "C", "05", "80", "4"),
             Code("6", "X", "07", "A1", "2"), Code("7", "V", "99", "A4", "1"),
             Deleted(Code("8", "V", "40", "80", "9")), Code("8", "V", "03", "A1", "1"),
             Code("10", "V", "01", " 82", "5"), Code("120", "V", "07", "80", "6")});
  ASSERT_TRUE(Translate());
  // Packed: the deleted row is gone; new rows follow in claim order.
  EXPECT_EQ(ReadRows(Codes(), kCodeFields),
            (Rows{"1|V|01|80|5.00",   "1|V|02|81|7.00",  "3|V|01|A1|10.00",  "3|V|02|A2|20.00",
                  "4|V|01|80|0.00",   "5|V|01|80|6.00",  "5|V|02|80|6.00",   "6|C|05|80|4.00",
                  "6|X|07|A1|2.00",   "7|V|99|A4|1.00",  "8|V|03|A1|1.00",   "10|V|01|82|8.00",
                  "120|V|07|80|6.00", "2|V|01|80|3.00",  "3|V|03|80|4.00",   "3|V|04|81|1.00",
                  "4|V|02|81|2.00",   "6|V|01|80|1.00",  "7|V|100|80|-2.00", "7|V|101|83|3.00",
                  "8|V|04|80|2.00",   "11|V|01|80|1.00", "11|V|02|81|2.00",  "11|V|03|82|3.00",
                  "11|V|04|83|4.00",  "12|V|01|80|1.00"}));
  int status = 0;
  const std::string findings = update::Dbftool("check " + Codes(), &status);
  EXPECT_EQ(status, 0) << findings;

  // Another reader finds every key where our index has it.
#ifdef INDEX_READ_PL
  const update::TagKeys ours = update::DbftoolKeys(Codes(), "BY_TYPESEQ");
  update::TagKeys perl;
  if (!update::PerlTagKeys(INDEX_READ_PL, tmp_.Path("new/bcccodes.mdx"), "BY_TYPESEQ", &perl)) {
    GTEST_SKIP() << "Perl's XBase::Index is not installed";
  }
  EXPECT_EQ(ours.size(), 26u);
  EXPECT_EQ(perl, ours);
#endif
}

// A claim number held by several old records: each later one finds the rows
// the earlier ones added, sets their amounts (0 included) and numbers on
// after them, so the seek must see rows appended moments before.
TEST_F(ClaimCodesTest, AClaimHeldTwiceFindsTheRowsItsEarlierRecordsAdded) {
  WriteRows(Old(), Before("bcclaim", 153),
            {Claim("5", "2", "0", "0", "0"), Claim("6", "1", "0", "0", "0"),
             Claim("5", "0", "3", "0", "0"), Claim("6", "0", "0", "0", "0"),
             Claim("5", "0", "0", "0", "4")});
  WriteRows(New(), Clone("bcccodes", 153),
            {Code("6", "V", "07", "A1", "1"), Code("6", "V", "100", "81", "1")});
  ASSERT_TRUE(Translate());
  EXPECT_EQ(ReadRows(Codes(), kCodeFields),
            (Rows{"6|V|07|A1|1.00",      // not a day code: left alone
                  "6|V|100|81|0.00",     // claim 6's first record has no non-covered days
                  "5|V|01|80|0.00",      // added with 2, then set to 0 by each later record
                  "5|V|02|81|0.00",      // added with 3 by the second, set to 0 by the third
                  "5|V|03|83|4.00",      // added by the third
                  "6|V|101|80|1.00"}));  // claim 6's all-0 record changes nothing
}

TEST_F(ClaimCodesTest, ClaimsWithoutADayFieldChangeNothing) {
  for (const char* field : {"C_COVDAYS", "C_NCOVDAY", "C_CODAYS", "C_LTRDAYS"}) {
    SCOPED_TRACE(field);
    Row claim = Claim("2", "3", "1", "1", "1");
    claim.erase(field);
    WriteRows(Old(), Without(Before("bcclaim", 153), field), {claim});
    WriteRows(New(), Clone("bcccodes", 153),
              {Deleted(Code("2", "V", "01", "80", "5")), Code("2", "V", "02", "81", "7")});
    const update::Snapshot before = update::Take(New());
    ASSERT_TRUE(Translate());
    update::ExpectSameFiles(before, update::Take(New()));  // not even packed
  }
}

TEST_F(ClaimCodesTest, MissingTablesTagsAndFieldsFail) {
  struct Case {
    const char* what;
    fixture::TableStructure claims;
    fixture::TableStructure codes;
    bool ok;
  };
  const Case kCases[] = {
      {"both there, no claims", Before("bcclaim", 153), Clone("bcccodes", 153), true},
      {"no CLM_ALL", Without(Before("bcclaim", 153), "CLM_ALL"), Clone("bcccodes", 153), false},
      {"no BY_TYPESEQ", Before("bcclaim", 153), Without(Clone("bcccodes", 153), "BY_TYPESEQ"),
       false},
      {"no CLAIM", Without(Before("bcclaim", 153), "CLAIM"), Clone("bcccodes", 153), false},
      {"no CD_AMOUNT", Before("bcclaim", 153), Without(Clone("bcccodes", 153), "CD_AMOUNT"), false},
      {"no CD_SEQ", Before("bcclaim", 153), Without(Clone("bcccodes", 153), "CD_SEQ"), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    fixture::TableStructure claims = c.claims;
    // A tag over a dropped field would not build: key the claims by PCN then.
    for (fixture::TagDef& tag : claims.tags) {
      if (!claims.FindField("CLAIM")) tag.expression = "C_PCN";
    }
    fixture::TableStructure codes = c.codes;
    for (fixture::TagDef& tag : codes.tags) {
      if (!codes.FindField("CD_SEQ")) tag.expression = "STR(CD_CLAIM,10)+CD_TYPE";
    }
    WriteRows(Old(), claims, {});
    WriteRows(New(), codes, {});
    EXPECT_EQ(Translate(), c.ok);
  }
  // Unopenable: an index missing, on either side.
  for (const char* gone : {"old/bcclaim.mdx", "new/bcccodes.mdx", "old/bcclaim.dbf"}) {
    SCOPED_TRACE(gone);
    WriteRows(Old(), Before("bcclaim", 153), {Claim("2", "3", "0", "0", "0")});
    WriteRows(New(), Clone("bcccodes", 153), {});
    ASSERT_TRUE(Env::Current()->DeleteFile(tmp_.Path(gone)).ok());
    EXPECT_FALSE(Translate());
  }
}

}  // namespace
}  // namespace dbup::convert
