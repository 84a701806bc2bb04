// The claim identifier relocation on tables in the structures before and
// after each step: the rows written into the record identifier tables, the
// physician name moves of institutional claims, the purge of the step's
// roles, and the failures that must end a translation cleanly.
#include "convert/claim_identifiers.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "convert/common_fields.h"
#include "convert/translation.h"
#include "job/job_context.h"
#include "platform/env.h"
#include "platform/path.h"
#include "support/table_views.h"
#include "translation_tables.h"

namespace dbup::convert {
namespace {

using testing::Before;
using testing::Clone;
using testing::ReadRows;
using testing::Without;
using testing::WriteRows;
using Record = testing::Row;
const Record::value_type kDeleted{"*", ""};

const std::vector<std::string> kIdFields = {"ID_CLAIM", "ID_TYPE", "ID_SEQA", "ID_SEQB",
                                            "ID_SEQC",  "ID_ID",   "ID_IDTP"};

class ClaimIdentifiersTest : public testing::TranslationTest {
 protected:
  // The old table and its record identifier table as the step finds them,
  // the new empty ones from its clone folder; then the step's common field
  // copy.
  void Prepare(int step, const char* table, const std::vector<Record>& records,
               const char* id_table, const std::vector<Record>& id_records) {
    WriteRows(Old(), Before(table, step), records);
    WriteRows(Old(), Before(id_table, step), id_records);
    WriteRows(New(), Clone(table, step), {});
    WriteRows(New(), Clone(id_table, step), {});
    for (const char* t : {table, id_table}) {
      ASSERT_TRUE(CopyCommonFields(ctx_.session, Old(), New(), t)) << t;
    }
  }

  bool Run(TranslationFunction translate) {
    const bool ok = translate(ctx_.session, Old(), New());
    EXPECT_EQ(code4errorCode(ctx_.session, 0), 0) << "an engine error was left pending";
    return ok;
  }

  // The records of the new table as "claim|type|seqa|seqb|seqc|id|qualifier"
  // (or the named fields), trimmed, in record order.
  std::vector<std::string> Rows(const std::string& table,
                                const std::vector<std::string>& fields = kIdFields) {
    return ReadRows(JoinPath(New(), table + ".dbf"), fields);
  }

  // The new table passes dbftool's check (records and every tag agree).
  void ExpectChecked(const std::string& table) {
    int status = 0;
    const std::string findings =
        update::Dbftool("check '" + JoinPath(New(), table + ".dbf") + "'", &status);
    EXPECT_EQ(status, 0) << table << ": " << findings;
  }
};

TEST(IsUpinFormatTest, OneToThreeCapitalsThenDigitsSixInAll) {
  const std::pair<const char*, bool> kCases[] = {
      {"A12345", true},  {"AB1234", true},   {"ABC123", true},  {"ABCD12", false},
      {"ABCDEF", false}, {"123456", false},  {"a12345", false}, {"Ab1234", false},
      {"AB123", false},  {"AB12345", false}, {"", false},       {"AB12C4", false},
      {"A 1234", false}, {"AB-123", false},  {"ÄB1234", false}, {"AB123 ", false},
  };
  for (const auto& [text, upin] : kCases) EXPECT_EQ(IsUpinFormat(text), upin) << text;
}

TEST(ClaimNumberTest, DecimalWithLeadingBlanksElseThrowsWhenAskedFor) {
  const std::pair<const char*, int> kValid[] = {{"    100042", 100042},
                                                {"7", 7},
                                                {"-12", -12},
                                                {"+3", 3},
                                                {"2147483647", 2147483647},
                                                {"-2147483648", -2147483647 - 1}};
  for (const auto& [text, value] : kValid) EXPECT_EQ(ClaimNumber(text).value(), value) << text;
  for (const char* text : {"", "          ", "12 ", "1.0", "1,000", "A100", "2147483648",
                           "9999999999", "- 5", "+-5", "0x10"}) {
    const ClaimNumber claim(text);  // holding one is harmless
    try {
      (void)claim.value();
      ADD_FAILURE() << "'" << text << "' passed as an integer";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid integer value");
    }
  }
}

// Every row of the slot table: which physicians fill the new operating and
// other 1 names and feed the "OPRC" and "OTHC" rows. Filled physicians have
// a name, the second identifier with its qualifier, and a tax identifier:
// operating "S" (gives "34"), other 1 "E" and other 2 "s" (both "24").
TEST_F(ClaimIdentifiersTest, Translate0107FollowsTheSlotTable) {
  auto claim = [](const char* number, bool operating, bool other1, bool other2) {
    Record r{{"CLAIM", number},
             {"C_ATTEND", std::string("AT") + number},
             {"C_ATTENDQ", "1G"},
             {"C_ATTENDLN", "ATTENDING"}};
    if (operating) {
      r.insert({{"C_OPERPLN", "OPNAME"},
                {"C_OPERPFN", "OPFIRST"},
                {"C_OPERPMI", "O"},
                {"C_OPERPHYS", std::string("OP") + number},
                {"C_OPERQ", "0B"},
                {"C_OPERPID", "111-11-1111"},
                {"C_OPERPTP", "S"}});
    }
    if (other1) {
      r.insert({{"C_OTHER1LN", "ONE"},
                {"C_OTHER1FN", "UNO"},
                {"C_OTHER1MI", "1"},
                {"C_OTHER1", std::string("O1") + number},
                {"C_OTHER1Q", "G2"},
                {"C_OTHER1ID", "22-2222222"},
                {"C_OTHER1TP", "E"}});
    }
    if (other2) {
      r.insert({{"C_OTHER2LN", "TWO"},
                {"C_OTHER2FN", "DOS"},
                {"C_OTHER2MI", "2"},
                {"C_OTHER2", std::string("O2") + number},
                {"C_OTHER2Q", ""},
                {"C_OTHER2ID", "33-3333333"},
                {"C_OTHER2TP", "s"}});
    }
    return r;
  };
  std::vector<Record> claims = {
      claim("103", true, false, true),  claim("101", true, true, true),
      claim("102", true, true, false),  claim("104", true, false, false),
      claim("105", false, true, true),  claim("106", false, true, false),
      claim("107", false, false, true), claim("108", false, false, false),
  };
  // Empty slots that still carry a tax identifier: other 1 of 104 gives an
  // "OTHC" row; operating of 105 is passed over, other 1 takes its place.
  claims[3].insert({{"C_OTHER1ID", "44-4444444"}, {"C_OTHER1TP", "S"}});
  claims[4].insert({{"C_OPERPID", "55-5555555"}, {"C_OPERPTP", "E"}});
  Record deleted = claim("109", true, true, true);
  deleted.insert(kDeleted);
  claims.push_back(deleted);
  Prepare(107, "bcclaim", claims, "bcrecid",
          {{{"ID_CLAIM", "101"}, {"ID_TYPE", "ATTC"}, {"ID_ID", "OLD1"}},
           {{"ID_CLAIM", "101"}, {"ID_TYPE", "REFC"}, {"ID_ID", "KEEP1"}},
           {{"ID_CLAIM", "102"}, {"ID_TYPE", "OPRC"}, {"ID_ID", "OLD2"}},
           {{"ID_CLAIM", "103"}, {"ID_TYPE", "OTHC"}, {"ID_ID", "OLD3"}},
           {{"ID_CLAIM", "104"}, {"ID_TYPE", "attc"}, {"ID_ID", "KEEP2"}},
           {{"ID_CLAIM", "104"}, {"ID_TYPE", "MSCP"}, {"ID_ID", "KEEP3"}, {"ID_SEQC", "4"}}});

  ASSERT_TRUE(Run(Translate0107));

  // Kept rows first, as the copy left them (blank numbers stay blank).
  const std::vector<std::string> expected = {
      "101|REFC||||KEEP1|",
      "104|attc||||KEEP2|",  // roles are compared exactly
      "104|MSCP|||4|KEEP3|",
      // 101: all three filled: other 2 is not carried over.
      "101|ATTC|0|0|1|AT101|1G",
      "101|OPRC|0|0|1|111-11-1111|34",
      "101|OPRC|0|0|2|OP101|0B",
      "101|OTHC|0|0|1|22-2222222|24",
      "101|OTHC|0|0|2|O1101|G2",
      // 102: operating and other 1.
      "102|ATTC|0|0|1|AT102|1G",
      "102|OPRC|0|0|1|111-11-1111|34",
      "102|OPRC|0|0|2|OP102|0B",
      "102|OTHC|0|0|1|22-2222222|24",
      "102|OTHC|0|0|2|O1102|G2",
      // 103: other 2 moves into other 1.
      "103|ATTC|0|0|1|AT103|1G",
      "103|OPRC|0|0|1|111-11-1111|34",
      "103|OPRC|0|0|2|OP103|0B",
      "103|OTHC|0|0|1|33-3333333|24",
      "103|OTHC|0|0|2|O2103|",
      // 104: operating only; other 1's tax identifier still counts.
      "104|ATTC|0|0|1|AT104|1G",
      "104|OPRC|0|0|1|111-11-1111|34",
      "104|OPRC|0|0|2|OP104|0B",
      "104|OTHC|0|0|1|44-4444444|34",
      // 105: other 1 shifts up into operating, other 2 into other 1.
      "105|ATTC|0|0|1|AT105|1G",
      "105|OPRC|0|0|1|22-2222222|24",
      "105|OPRC|0|0|2|O1105|G2",
      "105|OTHC|0|0|1|33-3333333|24",
      "105|OTHC|0|0|2|O2105|",
      // 106: other 1 stays.
      "106|ATTC|0|0|1|AT106|1G",
      "106|OTHC|0|0|1|22-2222222|24",
      "106|OTHC|0|0|2|O1106|G2",
      // 107: other 2 moves into other 1.
      "107|ATTC|0|0|1|AT107|1G",
      "107|OTHC|0|0|1|33-3333333|24",
      "107|OTHC|0|0|2|O2107|",
      // 108: only the attending physician.
      "108|ATTC|0|0|1|AT108|1G",
  };
  EXPECT_EQ(Rows("bcrecid"), expected);

  // The names in the new claims, in the old record order.
  const std::vector<std::string> names = {
      "103|OPNAME|OPFIRST|O|TWO|DOS|2",
      "101|OPNAME|OPFIRST|O|ONE|UNO|1",
      "102|OPNAME|OPFIRST|O|ONE|UNO|1",
      "104|OPNAME|OPFIRST|O|||",
      "105|ONE|UNO|1|TWO|DOS|2",
      "106||||ONE|UNO|1",
      "107||||TWO|DOS|2",
      "108||||||",
  };
  EXPECT_EQ(Rows("bcclaim", {"CLAIM", "C_OPERPLN", "C_OPERPFN", "C_OPERPMI", "C_OTHER1LN",
                             "C_OTHER1FN", "C_OTHER1MI"}),
            names);
  ExpectChecked("bcclaim");
  ExpectChecked("bcrecid");
}

// A slot is filled by its last name or its second identifier alone.
TEST_F(ClaimIdentifiersTest, Translate0107JudgesSlotsByLastNameOrSecondIdentifier) {
  Prepare(107, "bcclaim",
          {// Operating only named, other 1 only identified, other 2 named:
           // nothing moves.
           {{"CLAIM", "201"}, {"C_OPERPLN", "NAMED"}, {"C_OTHER1", "ID1"}, {"C_OTHER2LN", "LAST"}},
           // Operating has a first name and a tax identifier only: empty, so
           // other 1 (identified only) shifts up and other 2 moves.
           {{"CLAIM", "202"},
            {"C_OPERPFN", "FIRST"},
            {"C_OPERPID", "9"},
            {"C_OPERPTP", "S"},
            {"C_OTHER1", "ID1"},
            {"C_OTHER1FN", "ONLYFIRST"},
            {"C_OTHER2", "ID2"}}},
          "bcrecid", {});
  ASSERT_TRUE(Run(Translate0107));
  EXPECT_EQ(Rows("bcrecid"), (std::vector<std::string>{"201|OTHC|0|0|1|ID1|", "202|OPRC|0|0|1|ID1|",
                                                       "202|OTHC|0|0|1|ID2|"}));
  EXPECT_EQ(Rows("bcclaim", {"CLAIM", "C_OPERPLN", "C_OPERPFN", "C_OTHER1LN", "C_OTHER1FN"}),
            (std::vector<std::string>{"201|NAMED|||", "202||ONLYFIRST||"}));
}

// A claim number that repeats: each old record moves its names into its own
// new record (the n-th of the number), not all into the first.
TEST_F(ClaimIdentifiersTest, Translate0107MovesARepeatedClaimsNamesIntoItsOwnRecord) {
  Prepare(107, "bcclaim",
          {{{"CLAIM", "5"}, {"C_OTHER1LN", "ONE_A"}, {"C_OTHER2LN", "TWO_A"}},
           {{"CLAIM", "4"}, {"C_OPERPLN", "OP"}},
           {{"CLAIM", "5"}, {"C_OTHER2LN", "TWO_B"}, {"C_OTHER2", "IDB"}},
           {kDeleted, {"CLAIM", "5"}, {"C_OTHER2LN", "GONE"}},
           {{"CLAIM", "5"}, {"C_OPERPLN", "OP_C"}}},
          "bcrecid", {});
  ASSERT_TRUE(Run(Translate0107));
  EXPECT_EQ(Rows("bcclaim", {"CLAIM", "C_OPERPLN", "C_OTHER1LN"}),
            (std::vector<std::string>{"5|ONE_A|TWO_A", "4|OP|", "5||TWO_B", "5|OP_C|"}));
  EXPECT_EQ(Rows("bcrecid"), (std::vector<std::string>{"5|OTHC|0|0|1|IDB|"}));
  ExpectChecked("bcclaim");
}

// The claim form on professional claims: the tax identifier row needs both
// identifier and type; the second identifier keeps its qualifier as read.
TEST_F(ClaimIdentifiersTest, Translate0115WritesReferringAndFacilityRows) {
  Prepare(115, "bsclaim",
          {{{"CLAIM", "302"},
            {"C_REFTAXID", "99-1"},  // no type: no tax row
            {"C_REFUPIN", "B22222"},
            {"C_REFIDTP", "0B"},
            {"C_FACTAXID", ""},
            {"C_FACTAXTP", "S"}},
           {{"CLAIM", "301"},
            {"C_REFTAXID", "111-22-3333"},
            {"C_REFTAXTP", "S"},
            {"C_REFUPIN", "A12345"},
            {"C_REFIDTP", "1G"},
            {"C_FACTAXID", "12-3456789"},
            {"C_FACTAXTP", "E"},
            {"C_FACID", "FAC1"}},  // empty qualifier
           {{"CLAIM", "    303"},
            {"C_REFTAXID", "77"},
            {"C_REFTAXTP", "s"},
            {"C_FACTAXID", "  123 "},
            {"C_FACTAXTP", "S"},
            {"C_FACID", "  F 2  "},
            {"C_FACIDTP", "XX"}},
           {kDeleted, {"CLAIM", "304"}, {"C_REFUPIN", "GONE"}}},
          "bsrecid",
          {{{"ID_CLAIM", "301"}, {"ID_TYPE", "REFC"}, {"ID_ID", "OLD"}},
           {{"ID_CLAIM", "301"}, {"ID_TYPE", "PSSL"}, {"ID_ID", "KEEP1"}, {"ID_SEQB", "2"}},
           {{"ID_CLAIM", "302"}, {"ID_TYPE", "FACC"}, {"ID_ID", "OLD"}},
           {{"ID_CLAIM", "303"}, {"ID_TYPE", "SUPL"}, {"ID_ID", "KEEP2"}}});

  ASSERT_TRUE(Run(Translate0115));
  EXPECT_EQ(Rows("bsrecid"), (std::vector<std::string>{
                                 "301|PSSL||2||KEEP1|",
                                 "303|SUPL||||KEEP2|",
                                 "301|REFC|0|0|1|111-22-3333|34",
                                 "301|REFC|0|0|2|A12345|1G",
                                 "301|FACC|0|0|1|12-3456789|24",
                                 "301|FACC|0|0|2|FAC1|",
                                 "302|REFC|0|0|1|B22222|0B",
                                 "303|REFC|0|0|1|77|24",
                                 "303|FACC|0|0|1|123|34",
                                 "303|FACC|0|0|2|F 2|XX",
                             }));
  ExpectChecked("bsrecid");
}

// The single form: one row per identifier, its qualifier as it stands.
TEST_F(ClaimIdentifiersTest, Translate0116WritesPurchasedServiceRows) {
  Prepare(116, "bslines",
          {{{"CLAIM", "402"}, {"LINE", "1"}, {"L_PURSVCID", "  XY99  "}, {"L_PURSVCTP", "S"}},
           {{"CLAIM", "401"}, {"LINE", "2"}, {"L_PURSVCID", ""}, {"L_PURSVCTP", "24"}},
           {{"CLAIM", "401"}, {"LINE", "1"}, {"L_PURSVCID", "A12345"}},
           {{"CLAIM", "402"}, {"LINE", "3"}, {"L_PURSVCID", "   "}},
           {kDeleted, {"CLAIM", "403"}, {"LINE", "1"}, {"L_PURSVCID", "GONE"}}},
          "bsrecid",
          {{{"ID_CLAIM", "401"}, {"ID_TYPE", "PSSL"}, {"ID_ID", "OLD"}},
           {{"ID_CLAIM", "402"}, {"ID_TYPE", "REFC"}, {"ID_ID", "KEEP"}}});

  ASSERT_TRUE(Run(Translate0116));
  EXPECT_EQ(Rows("bsrecid"), (std::vector<std::string>{
                                 "402|REFC||||KEEP|",
                                 "401|PSSL|0|1|1|A12345|",
                                 "402|PSSL|0|1|1|XY99|S",
                             }));
  ExpectChecked("bsrecid");
}

// The pair form: the "1G" rule and the qualifier mapping, role by role.
TEST_F(ClaimIdentifiersTest, Translate0117WritesLineProviderRows) {
  auto role = [](Record& r, const char* prefix, const char* first, const char* q1,
                 const char* second, const char* q2) {
    const std::string p = prefix;
    const bool facility = p == "LA_FAC";
    r[facility ? "LA_FACID" : p] = first;
    r[facility ? "LA_FACIDTP" : p + "TP"] = q1;
    r[facility ? "LA_FACTXID" : p + "UPN"] = second;
    r[facility ? "LA_FACTXTP" : p + "UTP"] = q2;
  };
  Record line1{{"CLAIM", "501"}, {"LINE", "1"}};
  role(line1, "LA_SUPR", "A12345", "", "AB1234", "");  // both shapes: "1G" twice
  role(line1, "LA_ORDR", "ABCD12", "", "ABC123", "");  // four letters: stays empty
  role(line1, "LA_REFR", "A12345", "", "", "");        // one identifier: no "1G"
  role(line1, "LA_FAC", "", "", "AB1234", "");         // second alone is the first row
  Record line2{{"CLAIM", "501"}, {"LINE", "2"}};
  role(line2, "LA_SUPR", "A12345", "", "AB1234", "XX");  // a qualifier filled: no "1G"
  role(line2, "LA_ORDR", "ab1234", "", "AB12345", "");   // lower case, seven characters
  role(line2, "LA_REFR", "X1", "E", "Y2", "S");
  role(line2, "LA_FAC", "Z1", "1G", "Z2", "AB");
  Record line3{{"CLAIM", "502"}, {"LINE", "1"}};
  role(line3, "LA_SUPR", "AB123", "", "A1234", "");  // five characters
  role(line3, "LA_ORDR", "Q1", "s", "", "");
  Record deleted{kDeleted, {"CLAIM", "503"}, {"LINE", "1"}};
  role(deleted, "LA_SUPR", "A12345", "", "AB1234", "");

  Prepare(117, "bslinesa", {line3, line2, line1, deleted}, "bsrecid",
          {{{"ID_CLAIM", "501"}, {"ID_TYPE", "SUPL"}, {"ID_ID", "OLD"}},
           {{"ID_CLAIM", "501"}, {"ID_TYPE", "PSSL"}, {"ID_ID", "KEEP1"}},
           {{"ID_CLAIM", "501"}, {"ID_TYPE", "FACL"}, {"ID_ID", "OLD"}},
           {{"ID_CLAIM", "502"}, {"ID_TYPE", "REFC"}, {"ID_ID", "KEEP2"}}});

  ASSERT_TRUE(Run(Translate0117));
  EXPECT_EQ(Rows("bsrecid"),
            (std::vector<std::string>{
                "501|PSSL||||KEEP1|",       "502|REFC||||KEEP2|",     "501|SUPL|0|1|1|A12345|1G",
                "501|SUPL|0|1|2|AB1234|1G", "501|ORDL|0|1|1|ABCD12|", "501|ORDL|0|1|2|ABC123|1G",
                "501|REFL|0|1|1|A12345|",   "501|FACL|0|1|1|AB1234|", "501|SUPL|0|2|1|A12345|",
                "501|SUPL|0|2|2|AB1234|XX", "501|ORDL|0|2|1|ab1234|", "501|ORDL|0|2|2|AB12345|",
                "501|REFL|0|2|1|X1|24",     "501|REFL|0|2|2|Y2|34",   "501|FACL|0|2|1|Z1|1G",
                "501|FACL|0|2|2|Z2|AB",     "502|SUPL|0|1|1|AB123|",  "502|SUPL|0|1|2|A1234|",
                "502|ORDL|0|1|1|Q1|24",
            }));
  ExpectChecked("bsrecid");
}

// An old table without live records: only the purge, pack and reindexes.
TEST_F(ClaimIdentifiersTest, AnEmptyOldTableOnlyPurgesTheStepsRoles) {
  struct Case {
    int step;
    const char* table;
    const char* id_table;
    TranslationFunction translate;
    std::vector<std::string> kept;
  };
  const std::vector<Record> ids = {{{"ID_CLAIM", "1"}, {"ID_TYPE", "ATTC"}},
                                   {{"ID_CLAIM", "1"}, {"ID_TYPE", "REFC"}},
                                   {{"ID_CLAIM", "1"}, {"ID_TYPE", "PSSL"}},
                                   {{"ID_CLAIM", "1"}, {"ID_TYPE", "FACL"}},
                                   {{"ID_CLAIM", "1"}, {"ID_TYPE", "MSCP"}}};
  const Case kCases[] = {
      {107, "bcclaim", "bcrecid", Translate0107, {"REFC", "PSSL", "FACL", "MSCP"}},
      {115, "bsclaim", "bsrecid", Translate0115, {"ATTC", "PSSL", "FACL", "MSCP"}},
      {116, "bslines", "bsrecid", Translate0116, {"ATTC", "REFC", "FACL", "MSCP"}},
      {117, "bslinesa", "bsrecid", Translate0117, {"ATTC", "REFC", "PSSL", "MSCP"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.table);
    Prepare(c.step, c.table, {{kDeleted, {"CLAIM", "1"}}}, c.id_table, ids);
    ASSERT_TRUE(Run(c.translate));
    EXPECT_EQ(Rows(c.id_table, {"ID_TYPE"}), c.kept);
    ExpectChecked(c.id_table);
  }
}

// What ends a translation with false: every table, index, tag and field it
// needs, on either side; afterwards nothing is left open or pending.
TEST_F(ClaimIdentifiersTest, AMissingTableIndexTagOrFieldEndsWithFalse) {
  struct Case {
    const char* what;
    int step;
    const char* table;  // the old table; the identifiers table follows the step
    TranslationFunction translate;
    const char* side;          // "old" or "new"
    const char* broken_table;  // its table that is broken
    const char* missing;       // a field, or ".dbf", ".mdx", "tag"
  };
  const Case kCases[] = {
      {"old claims", 107, "bcclaim", Translate0107, "old", "bcclaim", ".dbf"},
      {"new claims' index", 107, "bcclaim", Translate0107, "new", "bcclaim", ".mdx"},
      {"new claims' tag", 107, "bcclaim", Translate0107, "new", "bcclaim", "tag"},
      {"second identifier", 107, "bcclaim", Translate0107, "old", "bcclaim", "C_OTHER2"},
      {"name to move", 107, "bcclaim", Translate0107, "new", "bcclaim", "C_OTHER1MI"},
      {"identifier qualifier", 107, "bcclaim", Translate0107, "new", "bcrecid", "ID_IDTP"},
      {"old tag", 115, "bsclaim", Translate0115, "old", "bsclaim", "tag"},
      {"claim number", 115, "bsclaim", Translate0115, "old", "bsclaim", "CLAIM"},
      {"facility identifier", 115, "bsclaim", Translate0115, "old", "bsclaim", "C_FACID"},
      {"identifiers' tag", 115, "bsclaim", Translate0115, "new", "bsrecid", "tag"},
      {"line number", 116, "bslines", Translate0116, "old", "bslines", "LINE"},
      {"purchased service", 116, "bslines", Translate0116, "old", "bslines", "L_PURSVCID"},
      {"identifiers", 116, "bslines", Translate0116, "new", "bsrecid", ".dbf"},
      {"old index", 117, "bslinesa", Translate0117, "old", "bslinesa", ".mdx"},
      {"line number", 117, "bslinesa", Translate0117, "old", "bslinesa", "LINE"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const char* id_table = c.step == 107 ? "bcrecid" : "bsrecid";
    const std::map<int, const char*> kIdentifier = {
        {107, "C_OTHER2"}, {115, "C_REFUPIN"}, {116, "L_PURSVCID"}, {117, "LA_SUPR"}};
    Record row{{"CLAIM", "9"}, {kIdentifier.at(c.step), "R1"}};
    if (c.step >= 116) row["LINE"] = "1";
    Prepare(c.step, c.table, {row}, id_table, {{{"ID_CLAIM", "9"}, {"ID_TYPE", "OTHC"}}});
    const std::string missing = c.missing;
    const std::string base = JoinPath(tmp_.Path(c.side), c.broken_table);
    if (missing == ".dbf" || missing == ".mdx") {
      ASSERT_TRUE(Env::Current()->DeleteFile(base + missing).ok());
    } else {
      fixture::TableStructure s = std::string(c.side) == "old" ? Before(c.broken_table, c.step)
                                                               : Clone(c.broken_table, c.step);
      const fixture::FieldDef* text_field = nullptr;
      for (const fixture::FieldDef& f : s.fields) {
        if (f.type == 'C' && f.name != missing && text_field == nullptr) text_field = &f;
      }
      ASSERT_NE(text_field, nullptr);
      if (missing == "tag") {
        s.tags = {{"OTHER", text_field->name}};
      } else {
        ASSERT_NE(s.FindField(missing), nullptr) << missing;
        // Tags keep their names: the look-up of the field must be what fails.
        for (fixture::TagDef& tag : s.tags) {
          if (tag.expression.find(missing) != std::string::npos) tag.expression = text_field->name;
        }
        s = Without(s, missing);
      }
      Record kept;
      for (const auto& [name, text] : row) {
        if (s.FindField(name) != nullptr) kept[name] = text;
      }
      WriteRows(std::string(c.side) == "old" ? Old() : New(), s, {kept});
    }
    EXPECT_FALSE(Run(c.translate));
    // Nothing was left open: every table can be opened again.
    for (const char* side : {"old", "new"}) {
      for (const char* t : {c.table, id_table}) {
        const std::string dbf = JoinPath(tmp_.Path(side), std::string(t) + ".dbf");
        if (!Env::Current()->FileExists(dbf)) continue;
        Data4* d = d4open(ctx_.session, dbf.c_str());
        EXPECT_NE(d, nullptr) << dbf;
        if (d != nullptr) d4close(d);
      }
    }
  }
}

// Every old claim has its record in the new claims, where its names move:
// a claim missing there fails the translation, though it would write rows.
TEST_F(ClaimIdentifiersTest, Translate0107FailsForAClaimTheNewClaimsLack) {
  Prepare(107, "bcclaim",
          {{{"CLAIM", "1"}, {"C_ATTEND", "A1"}}, {{"CLAIM", "2"}, {"C_ATTEND", "A2"}}}, "bcrecid",
          {});
  WriteRows(New(), Clone("bcclaim", 107), {{{"CLAIM", "1"}}});
  EXPECT_FALSE(Run(Translate0107));
  for (const char* t : {"bcclaim", "bcrecid"}) {
    Data4* d = d4open(ctx_.session, JoinPath(New(), std::string(t) + ".dbf").c_str());
    EXPECT_NE(d, nullptr) << t << " was left open";
    if (d != nullptr) d4close(d);
  }
}

// A claim text that is not an integer fails when its first row is written,
// and the translation still closes everything; a record that writes no row
// passes whatever its claim text.
TEST_F(ClaimIdentifiersTest, AClaimNumberThatIsNoIntegerThrows) {
  Prepare(116, "bslines",
          {{{"CLAIM", ""}, {"LINE", "1"}, {"L_PURSVCID", ""}},
           {{"CLAIM", "2"}, {"LINE", "1"}, {"L_PURSVCID", "OK1"}}},
          "bsrecid", {});
  ASSERT_TRUE(Run(Translate0116));
  EXPECT_EQ(Rows("bsrecid"), (std::vector<std::string>{"2|PSSL|0|1|1|OK1|"}));

  Prepare(115, "bsclaim",
          {{{"CLAIM", "3000000000"}, {"C_REFUPIN", "A12345"}},
           {{"CLAIM", "1"}, {"C_REFUPIN", "B12345"}}},
          "bsrecid", {});
  EXPECT_THROW(Translate0115(ctx_.session, Old(), New()), std::invalid_argument);
  EXPECT_EQ(code4errorCode(ctx_.session, 0), 0);
  Data4* d = d4open(ctx_.session, JoinPath(New(), "bsrecid.dbf").c_str());
  EXPECT_NE(d, nullptr);
  if (d != nullptr) d4close(d);
}

}  // namespace
}  // namespace dbup::convert
