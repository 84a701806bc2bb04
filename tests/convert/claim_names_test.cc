// The professional claim name and reference translation on tables in the
// structures before and after its step: the rows each claim gets, the rows
// already there that stop or number them, the PWK code tables, and the
// failures that must stop the step.
#include "convert/claim_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "translation_tables.h"

namespace dbup::convert {
namespace {

using testing::Before;
using testing::Clone;
using testing::FaultyFile;
using testing::ReadRows;
using testing::Row;
using testing::TranslationTest;
using testing::Without;
using testing::WriteRows;

// Checks both code mappings case by case. A report type comes only from a single host character,
// matched by exact case. Lowercase letters, unlisted digits, blanks and two-character codes give
// an empty string. A transmission code falls back to "AA" for anything it does not name.
TEST(PaperworkCodesTest, EveryHostCodeAndSomeOutsiders) {
  const std::pair<const char*, const char*> kReportTypes[] = {
      {"A", "B2"},
      {"B", "EB"},
      {"C", "DG"},
      {"D", "OB"},
      {"E", "CT"},
      {"F", "CT"},
      {"G", "PZ"},
      {"H", "OZ"},
      {"I", "PO"},
      {"J", "B2"},
      {"L", "77"},
      {"M", "AS"},
      {"N", "B2"},
      {"O", "B3"},
      {"P", "B4"},
      {"Q", "CT"},
      {"R", "DA"},
      {"S", "DS"},
      {"T", "MT"},
      {"U", "NN"},
      {"V", "OZ"},
      {"W", "PN"},
      {"Y", "OZ"},
      {"Z", "OZ"},
      {"1", "RB"},
      {"2", "RR"},
      {"3", "RT"},
      // No paperwork row for anything else.
      {"K", ""},
      {"X", ""},
      {"a", ""},
      {"z", ""},
      {"0", ""},
      {"4", ""},
      {"9", ""},
      {"", ""},
      {"AB", ""},
      {"A ", ""},
      {" A", ""},
      {"B2", ""},
  };
  // EXPECT_STREQ treats a null pointer and "" as different, so every outsider must come back as a
  // real empty string, never null.
  for (const auto& [code, expected] : kReportTypes) {
    EXPECT_STREQ(PaperworkReportType(code), expected) << '"' << code << '"';
  }
  // "3" maps to "AA" by its own entry, so it would pass even if it only reached the default.
  const std::pair<const char*, const char*> kTransmissions[] = {
      {"1", "BM"},
      {"2", "FX"},
      {"3", "AA"},
      {"L", "EL"},
      {"M", "EM"},
      // "AA" for anything else.
      {"", "AA"},
      {"4", "AA"},
      {"l", "AA"},
      {"m", "AA"},
      {"E", "AA"},
      {"BM", "AA"},
      {"11", "AA"},
  };
  for (const auto& [code, expected] : kTransmissions) {
    EXPECT_STREQ(PaperworkTransmission(code), expected) << '"' << code << '"';
  }
}

// Field orders for ReadRows and Text; both join the same fields with "|", so a reordering here
// changes both sides of every comparison alike.
const std::vector<std::string> kNameFields = {"NM_CLAIM", "NM_TYPE", "NM_SEQA",  "NM_SEQB",
                                              "NM_SEQC",  "NM_QUAL", "NM_ENTCD", "NM_LNAME",
                                              "NM_FNAME", "NM_MI",   "NM_SUFX"};
const std::vector<std::string> kSegmentFields = {"RE_CLAIM", "RE_TYPE",  "RE_SEQA",
                                                 "RE_SEQB",  "RE_SEQC",  "RE_SEGID",
                                                 "RE_PWRTC", "RE_PWATC", "RE_NRTVA"};
const std::vector<std::string> kIdFields = {"ID_CLAIM", "ID_TYPE", "ID_SEQA", "ID_SEQB",
                                            "ID_SEQC",  "ID_ID",   "ID_IDTP"};

// Builds a referring-provider name row of type "REFC" with all three sequences "0". First name,
// initial and suffix default to blank, so an organisation row compares with only its last name
// filled.
Row Name(const char* claim, const char* qual, const char* entcd, const char* last,
         const char* first = "", const char* mi = "", const char* suffix = "") {
  return {{"NM_CLAIM", claim}, {"NM_TYPE", "REFC"}, {"NM_SEQA", "0"},    {"NM_SEQB", "0"},
          {"NM_SEQC", "0"},    {"NM_QUAL", qual},   {"NM_ENTCD", entcd}, {"NM_LNAME", last},
          {"NM_FNAME", first}, {"NM_MI", mi},       {"NM_SUFX", suffix}};
}

// A paperwork row of type "PWC", segment "PWK". The per-claim sequence sits in RE_SEQC: report
// type, transmission code, then control number.
Row Segment(const char* claim, const char* seq, const char* report, const char* transmission,
            const char* control) {
  return {{"RE_CLAIM", claim},  {"RE_TYPE", "PWC"},         {"RE_SEQA", "0"},
          {"RE_SEQB", "0"},     {"RE_SEQC", seq},           {"RE_SEGID", "PWK"},
          {"RE_PWRTC", report}, {"RE_PWATC", transmission}, {"RE_NRTVA", control}};
}

// The payer sequence goes into ID_SEQB and the per-claim sequence into ID_SEQC, as the MSCP rows
// use them.
Row Id(const char* claim, const char* type, const char* payer, const char* seq, const char* id,
       const char* qualifier) {
  return {{"ID_CLAIM", claim}, {"ID_TYPE", type}, {"ID_SEQA", "0"},      {"ID_SEQB", payer},
          {"ID_SEQC", seq},    {"ID_ID", id},     {"ID_IDTP", qualifier}};
}

// A row as ReadRows gives it: the values of the fields named, in order.
std::string Text(const Row& row, const std::vector<std::string>& fields) {
  std::string text;
  // row.at throws for a field the row lacks, so every helper row must carry every field named in
  // the matching list.
  for (size_t i = 0; i < fields.size(); ++i) text += (i > 0 ? "|" : "") + row.at(fields[i]);
  return text;
}
std::vector<std::string> Texts(const std::vector<Row>& rows,
                               const std::vector<std::string>& fields) {
  std::vector<std::string> texts;
  for (const Row& row : rows) texts.push_back(Text(row, fields));
  return texts;
}

// An old professional claim; every field not given is blank.
Row Claim(const char* claim, std::initializer_list<std::pair<const char*, const char*>> values) {
  // Later values overwrite earlier ones, and a "*" entry (as claim 821 uses) marks the record
  // deleted.
  Row row = {{"CLAIM", claim}};
  for (const auto& [name, value] : values) row[name] = value;
  return row;
}

// Each test writes the old claims and the three new per-claim tables, then runs the step once.
// Every write replaces the table, so each loop case starts from fresh files.
class ClaimNamesTest : public TranslationTest {
 protected:
  void WriteOld(const std::vector<Row>& claims) {
    WriteRows(Old(), Before("bsclaim", 167), claims);
  }
  // The per-claim tables as the common field copy left them.
  void WriteNew(const std::vector<Row>& names, const std::vector<Row>& segments,
                const std::vector<Row>& ids) {
    WriteRows(New(), Clone("bsrecnm", 167), names);
    WriteRows(New(), Clone("bsrecrn", 167), segments);
    WriteRows(New(), Clone("bsrecid", 167), ids);
  }
  bool Translate() {
    const bool ok = Translate0167(ctx_.session, Old(), New());
    // Checked even when the step returns false: a failure must come back through the result, not
    // as an engine error left pending.
    EXPECT_EQ(code4errorCode(ctx_.session, 0), 0) << "an engine error was left pending";
    return ok;
  }
  // The rows of a new table, as the expected rows would read back.
  void ExpectRows(const char* table, const std::vector<std::string>& fields,
                  const std::vector<Row>& expected) {
    // Expected rows are built with the same helpers and read back in record order, so appended
    // rows must follow the rows already present.
    EXPECT_EQ(ReadRows(tmp_.Path(std::string("new/") + table + ".dbf"), fields),
              Texts(expected, fields))
        << table;
  }
};

// Worked numbers for new sequences. 818 has paperwork at sequence 4, so its new row takes 5; 823
// goes from 0 to 1. Facility 815 goes from 2 to 3, and 824 from 0 (with -3) to 1.
TEST_F(ClaimNamesTest, EachClaimGetsTheRowsItLacksAfterTheRowsAlreadyThere) {
  // Its facility name turns " FAC1 " into a trimmed FACC row with qualifier "LU" rather than an
  // MSCP row, although a payer is set.
  const Row first_815 = Claim("815", {{"C_REFLNAME", "JONES"},
                                      {"C_REFFNAME", "ANA"},
                                      {"C_REFMI", "Q"},
                                      {"C_REFSUFX", "JR"},
                                      {"C_DOCTYPE", "A"},
                                      {"C_CPPROV", " FAC1 "},
                                      {"C_FACNAME", "CLINIC"},
                                      {"C_PAYER_S", "01"}});
  // Record order differs from tag order (C_CLAIM): rows are appended in
  // claim order. 815 comes twice: its second record finds its rows there.
  WriteOld({
      Claim("818", {{"C_DOCTYPE", "C"},
                    {"C_DOCIND", "2"},
                    {"C_DOCACN", "NEW"},
                    {"C_CPPROV", "MSP1"},
                    {"C_PAYER_S", "02"}}),
      first_815,
      // An organisation: only its last name goes over.
      Claim("816", {{"C_REFLNAME", "ACME LAB"},
                    {"C_REFMI", "X"},
                    {"C_REFSUFX", "III"},
                    {"C_DOCTYPE", "K"},
                    {"C_DOCIND", "1"},
                    {"C_FACNAME", "NO PROVIDER"}}),
      // Already there: the name, the same paperwork, a facility with "LU".
      Claim("817", {{"C_REFLNAME", "SMITH"},
                    {"C_REFFNAME", "JOHN"},
                    {"C_DOCTYPE", "B"},
                    {"C_DOCIND", "1"},
                    {"C_DOCACN", "ACN-1"},
                    {"C_CPPROV", "FACX"},
                    {"C_FACNAME", "HOSP"}}),
      Claim("819",
            {{"C_REFFNAME", "NOLAST"}, {"C_DOCTYPE", "a"}, {"C_CPPROV", "P9"}, {"C_PAYER_S", "2"}}),
      Claim("820", {{"C_DOCIND", "1"}, {"C_CPPROV", "P4"}, {"C_PAYER_S", "04"}}),
      Claim("821", {{"*", ""},
                    {"C_REFLNAME", "DELETED"},
                    {"C_DOCTYPE", "A"},
                    {"C_CPPROV", "DEL"},
                    {"C_FACNAME", "DEL"}}),
      Claim("822", {{"C_CPPROV", "M1"}, {"C_PAYER_S", "01"}}),
      Claim("823", {{"C_DOCTYPE", "3"},
                    {"C_DOCIND", "M"},
                    {"C_DOCACN", "X"},
                    {"C_CPPROV", "M3"},
                    {"C_PAYER_S", "03"}}),
      Claim("824", {{"C_CPPROV", "F824"}, {"C_FACNAME", "LAB"}}),
      first_815,
  });
  // What blocks a row here is data that already exists. 817's "DN" name and its equal EB/BM/ACN-1
  // paperwork block those rows, and so does its "LU" facility. 824's "XX" facility rows do not
  // block, and 825 has no old claim.
  WriteNew({Name("817", "DN", "1", "EXISTING")},
           {Segment("817", "1", "EB", "BM", "ACN-1"), Segment("818", "4", "DG", "FX", "OLD"),
            Segment("823", "0", "RT", "EM", "Y")},
           {Id("815", "FACC", "0", "2", "OLDFAC", "24"), Id("817", "FACC", "0", "1", "OLDLU", "LU"),
            Id("818", "MSCP", "1", "3", "MSPOLD", "1J"), Id("822", "MSCP", "1", "1", "M1", "1J"),
            Id("824", "FACC", "0", "0", "Z", "XX"), Id("824", "FACC", "0", "-3", "Z2", "XX"),
            Id("825", "FACC", "0", "1", "L", "LU")});
  ASSERT_TRUE(Translate());

  // 816, with no first name, gets entity code "2" and loses its initial and suffix. 819, with a
  // first name only, gets no row.
  ExpectRows("bsrecnm", kNameFields,
             (std::vector<Row>{Name("817", "DN", "1", "EXISTING"),
                               Name("815", "DN", "1", "JONES", "ANA", "Q", "JR"),
                               Name("816", "DN", "2", "ACME LAB")}));
  // 823's existing row differs only in control number, so its new row is still added. 815 gets no
  // transmission code and falls back to "AA".
  ExpectRows("bsrecrn", kSegmentFields,
             (std::vector<Row>{
                 Segment("817", "1", "EB", "BM", "ACN-1"), Segment("818", "4", "DG", "FX", "OLD"),
                 Segment("823", "0", "RT", "EM", "Y"), Segment("815", "1", "B2", "AA", ""),
                 Segment("818", "5", "DG", "FX", "NEW"), Segment("823", "1", "RT", "EM", "X")}));
  // 822 gets a second, identical M1 row at sequence 2. 818's new payer 2 continues from sequence 3
  // of its payer 1 row. 819 (payer "2") and 820 (payer "04") get no MSCP row.
  ExpectRows(
      "bsrecid", kIdFields,
      (std::vector<Row>{
          Id("815", "FACC", "0", "2", "OLDFAC", "24"), Id("817", "FACC", "0", "1", "OLDLU", "LU"),
          Id("818", "MSCP", "1", "3", "MSPOLD", "1J"), Id("822", "MSCP", "1", "1", "M1", "1J"),
          Id("824", "FACC", "0", "0", "Z", "XX"), Id("824", "FACC", "0", "-3", "Z2", "XX"),
          Id("825", "FACC", "0", "1", "L", "LU"), Id("815", "FACC", "0", "3", "FAC1", "LU"),
          Id("818", "MSCP", "2", "4", "MSP1", "1J"), Id("822", "MSCP", "1", "2", "M1", "1J"),
          Id("823", "MSCP", "3", "1", "M3", "1J"), Id("824", "FACC", "0", "1", "F824", "LU")}));
}

// With C_PAYER_S dropped from the old structure, claim 1's provider writes nothing. Claim 2 still
// gets its facility row, since that needs no payer.
TEST_F(ClaimNamesTest, AnOldStructureWithoutThePayerSequenceWritesNoPayerRow) {
  fixture::TableStructure without = Before("bsclaim", 167);
  std::erase_if(without.fields, [](const fixture::FieldDef& f) { return f.name == "C_PAYER_S"; });
  WriteRows(
      Old(), without,
      {Claim("1", {{"C_CPPROV", "P1"}}), Claim("2", {{"C_CPPROV", "F2"}, {"C_FACNAME", "F"}})});
  WriteNew({}, {}, {});
  ASSERT_TRUE(Translate());
  ExpectRows("bsrecid", kIdFields, {Id("2", "FACC", "0", "1", "F2", "LU")});

  // No claims at all: nothing is written, the tables are reindexed.
  WriteOld({});
  // WriteOld replaces the stripped structure with the full one but writes no records. The name row
  // already present must survive the run untouched.
  WriteNew({Name("9", "DN", "2", "KEPT")}, {}, {});
  ASSERT_TRUE(Translate());
  ExpectRows("bsrecnm", kNameFields, {Name("9", "DN", "2", "KEPT")});
  ExpectRows("bsrecrn", kSegmentFields, {});
}

// A claim held by several old records: each later record sees the rows the
// earlier ones added, so equal paperwork is not added twice and sequences
// number on; the claims around it keep their own numbering.
TEST_F(ClaimNamesTest, ARepeatedClaimNumbersOnAfterTheRowsItsEarlierRecordsAdded) {
  // Claim 9's third record repeats the paperwork of its first, so it adds none. Its fourth record,
  // F9B, is blocked by the "LU" facility row the third record appended. Claims 8, 9 and 10 come
  // out in that order, not in record order.
  WriteOld({
      Claim("9", {{"C_REFLNAME", "FIRST"},
                  {"C_DOCTYPE", "A"},
                  {"C_DOCACN", "X1"},
                  {"C_CPPROV", "P1"},
                  {"C_PAYER_S", "01"}}),
      Claim("10", {{"C_DOCTYPE", "B"}, {"C_CPPROV", "P10"}, {"C_PAYER_S", "01"}}),
      Claim("9", {{"C_REFLNAME", "SECOND"},
                  {"C_DOCTYPE", "A"},
                  {"C_DOCACN", "X2"},
                  {"C_CPPROV", "P2"},
                  {"C_PAYER_S", "02"}}),
      Claim("8", {{"C_DOCTYPE", "A"}, {"C_CPPROV", "F8"}, {"C_FACNAME", "LAB"}}),
      Claim("9", {{"C_DOCTYPE", "A"},
                  {"C_DOCACN", "X1"},
                  {"C_CPPROV", "F9"},
                  {"C_FACNAME", "LAB"},
                  {"C_PAYER_S", "01"}}),
      Claim("9", {{"C_CPPROV", "F9B"}, {"C_FACNAME", "LAB"}, {"C_PAYER_S", "01"}}),
  });
  // The existing MSCP row at sequence 0 makes claim 9's new MSCP rows start at 1.
  WriteNew({}, {}, {Id("9", "MSCP", "3", "0", "OLD", "1J")});
  ASSERT_TRUE(Translate());
  ExpectRows("bsrecnm", kNameFields, {Name("9", "DN", "2", "FIRST")});
  ExpectRows("bsrecrn", kSegmentFields,
             {Segment("8", "1", "B2", "AA", ""), Segment("9", "1", "B2", "AA", "X1"),
              Segment("9", "2", "B2", "AA", "X2"), Segment("10", "1", "EB", "AA", "")});
  ExpectRows("bsrecid", kIdFields,
             {Id("9", "MSCP", "3", "0", "OLD", "1J"), Id("8", "FACC", "0", "1", "F8", "LU"),
              Id("9", "MSCP", "1", "1", "P1", "1J"), Id("9", "MSCP", "2", "2", "P2", "1J"),
              Id("9", "FACC", "0", "1", "F9", "LU"), Id("10", "MSCP", "1", "1", "P10", "1J")});
}

// Paperwork rows carry no narrative type: a segment table without that
// field takes them like any other.
TEST_F(ClaimNamesTest, ASegmentTableWithoutNarrativeTypeTakesThePaperwork) {
  // "P" and "L" give "B4" and "EL". The existing row at sequence 2 makes the new one 3, with
  // RE_NTTYP absent from the structure.
  WriteOld({Claim("7", {{"C_DOCTYPE", "P"}, {"C_DOCIND", "L"}, {"C_DOCACN", "CTL-7"}})});
  WriteRows(New(), Clone("bsrecnm", 167), {});
  WriteRows(New(), Without(Clone("bsrecrn", 167), "RE_NTTYP"), {Segment("7", "2", "B2", "AA", "")});
  WriteRows(New(), Clone("bsrecid", 167), {});
  ASSERT_TRUE(Translate());
  ExpectRows("bsrecrn", kSegmentFields,
             {Segment("7", "2", "B2", "AA", ""), Segment("7", "3", "B4", "EL", "CTL-7")});
}

// Each case writes a claim needing rows in every table, except the reindex case. That case has no
// claims, so only the final reindex writes to bsrecid.mdx.
TEST_F(ClaimNamesTest, FailuresStopTheTranslation) {
  struct Case {
    const char* what;
    const char* file;  // below the test folder
    enum { kRemove, kOldIdTable, kNoWriting, kWritesFail } fault;
    bool claims;  // the old table has a claim that needs rows
  };
  const Case kCases[] = {
      {"old claims missing", "old/bsclaim.mdx", Case::kRemove, true},
      {"new segments missing", "new/bsrecrn.dbf", Case::kRemove, true},
      {"identifiers without their new tag", "new/bsrecid.dbf", Case::kOldIdTable, true},
      // A name row that cannot be appended is not left out silently.
      {"append refused", "new/bsrecnm.dbf", Case::kNoWriting, true},
      {"reindex fails", "new/bsrecid.mdx", Case::kWritesFail, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.claims) {
      WriteOld({Claim(
          "5",
          {{"C_REFLNAME", "NAME"}, {"C_DOCTYPE", "A"}, {"C_CPPROV", "P"}, {"C_PAYER_S", "01"}})});
    } else {
      WriteOld({});
    }
    WriteNew({}, {}, {});
    const std::string path = tmp_.Path(c.file);
    switch (c.fault) {
      case Case::kRemove:
        ASSERT_TRUE(Env::Current()->DeleteFile(path).ok());
        EXPECT_FALSE(Translate());
        break;
      case Case::kOldIdTable:
        // Replaces the identifier table with its clone structure less BY_TYPE, leaving it
        // otherwise empty and usable.
        WriteRows(New(), Without(Clone("bsrecid", 167), "BY_TYPE"), {});
        EXPECT_FALSE(Translate());
        break;
      case Case::kNoWriting:
      case Case::kWritesFail: {
        // kNoWriteOpen refuses opening the name table for writing, so an append cannot happen.
        // kNoWrites lets the index open but fails each write to it.
        FaultyFile env(
            path, c.fault == Case::kWritesFail ? FaultyFile::kNoWrites : FaultyFile::kNoWriteOpen);
        // The faulty environment stays installed only for this scope, so later cases run with the
        // normal one.
        ScopedEnv scoped(&env);
        EXPECT_FALSE(Translate());
        break;
      }
    }
  }
}

}  // namespace
}  // namespace dbup::convert
