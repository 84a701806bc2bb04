// The service line translation on tables in the structures before and after
// its step: line provider names, narratives, references and adjustments
// into the per-claim tables; and the narrative cut into row lines. Expected
// rows are written out by hand.
#include "convert/service_lines.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "job/job_context.h"
#include "platform/env.h"
#include "platform/path.h"
#include "support/temp_dir.h"
#include "translation_tables.h"
#include "xbase/table.h"

namespace dbup::convert {
namespace {

using testing::Before;
using testing::Clone;
using testing::ReadRows;
using testing::Row;
using testing::WriteRows;
using Rows = std::vector<std::string>;

// "L1\r\nL2\r\n...\r\nLn".
std::string NumberedLines(int n) {
  std::string text;
  // The separator goes before every line but the first, so there is no trailing CR LF: n = 3 gives
  // "L1\r\nL2\r\nL3", and n of 0 or less gives an empty string.
  for (int i = 1; i <= n; ++i) text += (i > 1 ? "\r\n" : "") + ("L" + std::to_string(i));
  return text;
}

// Each case feeds one narrative to SplitNarrative and compares the rows left in the vector. Up to
// fifty CR LF lines each become one cleaned row. A line longer than 80 characters, or text beyond
// the fiftieth line, makes the whole text joined by single blanks and cut into 80-character rows.
TEST(SplitNarrativeTest, CutsAtCrLfCleansAndKeepsEveryPieceOfText) {
  const std::string k80 =
      "ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJ";
  // what labels a failing case in the message, text is the narrative given and lines the rows
  // expected, in order.
  struct Case {
    const char* what;
    std::string text;
    Rows lines;
  };
  // In the cut case the joined text starts with "A ", 77 B's and a blank, 80 characters in all.
  // That row drops its final blank and holds 79; then "C" and the first 79 letters of k80 fill the
  // next row, leaving "J". In the 81-character case, "SHORT " plus 74 letters of k80 make the
  // first row and the remaining 7 characters the second.
  const Case kCases[] = {
      {"empty", "", {}},
      {"nothing but blanks and control characters", " \r\n\t\r\n\x7f ", {}},
      {"one line", "ONE", {"ONE"}},
      {"an empty line between two", "ONE\r\n\r\nTWO", {"ONE", "TWO"}},
      {"leading, trailing and doubled CR LF, leading blanks of a line",
       "\r\n\r\nONE\r\n\r\n\r\n   TWO  \r\n\r\n",
       {"ONE", "TWO"}},
      {"tabs, lone CR and LF and characters above 126 dropped",
       "A\tB\rC\nD\xe9"
       "E\x7f",
       {"ABCDE"}},
      {"a line of exactly 80 characters stays", k80 + "\r\nX", {k80, "X"}},
      {"a line of 81 characters: everything joined and cut at 80",
       "SHORT\r\n" + k80 + "K",
       {"SHORT ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCD",
        "EFGHIJK"}},
      {"a cut that leaves a blank at a piece's end",
       "A\r\n" + std::string(77, 'B') + "\r\nC" + k80,
       {"A " + std::string(77, 'B'), "C" + k80.substr(0, 79), "J"}},
      {"exactly fifty lines",
       NumberedLines(50),
       {"L1",  "L2",  "L3",  "L4",  "L5",  "L6",  "L7",  "L8",  "L9",  "L10", "L11", "L12", "L13",
        "L14", "L15", "L16", "L17", "L18", "L19", "L20", "L21", "L22", "L23", "L24", "L25", "L26",
        "L27", "L28", "L29", "L30", "L31", "L32", "L33", "L34", "L35", "L36", "L37", "L38", "L39",
        "L40", "L41", "L42", "L43", "L44", "L45", "L46", "L47", "L48", "L49", "L50"}},
      {"fifty lines and a line that cleans to nothing",
       NumberedLines(50) + "\r\n\x7f\x01",
       {"L1",  "L2",  "L3",  "L4",  "L5",  "L6",  "L7",  "L8",  "L9",  "L10", "L11", "L12", "L13",
        "L14", "L15", "L16", "L17", "L18", "L19", "L20", "L21", "L22", "L23", "L24", "L25", "L26",
        "L27", "L28", "L29", "L30", "L31", "L32", "L33", "L34", "L35", "L36", "L37", "L38", "L39",
        "L40", "L41", "L42", "L43", "L44", "L45", "L46", "L47", "L48", "L49", "L50"}},
      // A line of characters from 127 up gives no row but is the fiftieth
      // line taken: the line after it is more than fifty lines hold.
      {"forty-nine lines, one that cleans to nothing and one more",
       NumberedLines(49) + "\r\n\xe9\xc4\r\nL51",
       {"L1 L2 L3 L4 L5 L6 L7 L8 L9 L10 L11 L12 L13 L14 L15 L16 L17 L18 L19 L20 L21 L22 L",
        "23 L24 L25 L26 L27 L28 L29 L30 L31 L32 L33 L34 L35 L36 L37 L38 L39 L40 L41 L42 L",
        "43 L44 L45 L46 L47 L48 L49 L51"}},
      // The text after the fiftieth line is kept, its lines joined by blanks.
      {"fifty-two lines",
       NumberedLines(52),
       {"L1 L2 L3 L4 L5 L6 L7 L8 L9 L10 L11 L12 L13 L14 L15 L16 L17 L18 L19 L20 L21 L22 L",
        "23 L24 L25 L26 L27 L28 L29 L30 L31 L32 L33 L34 L35 L36 L37 L38 L39 L40 L41 L42 L",
        "43 L44 L45 L46 L47 L48 L49 L50 L51 L52"}},
  };
  for (const Case& c : kCases) {
    // Starting from a non-empty vector checks that SplitNarrative replaces what the vector held
    // rather than appending to it; the empty cases must leave it empty.
    std::vector<std::string> lines = {"left over from before"};
    SplitNarrative(c.text, &lines);
    EXPECT_EQ(lines, c.lines) << c.what;
  }
  // One vector for every narrative, as the translation keeps it: nothing of
  // an earlier, longer narrative may stay behind, in either direction.
  std::vector<std::string> lines;
  // Walks the cases from last to first. The pointer starts at end and is decremented before use,
  // so each case runs after the one listed below it and end is never dereferenced.
  for (const Case* c = std::end(kCases); c != std::begin(kCases);) {
    --c;
    SplitNarrative(c->text, &lines);
    EXPECT_EQ(lines, c->lines) << c->what << " (after the case below it)";
  }
  // The forward pass reuses the vector as the backward pass left it, so each case now follows the
  // one listed above it.
  for (const Case& c : kCases) {
    SplitNarrative(c.text, &lines);
    EXPECT_EQ(lines, c.lines) << c.what << " (after the case above it)";
  }
}

// Field orders for ReadRows. The expected rows below give these fields' values in this order,
// joined by '|', with an empty field written as nothing between two bars.
const std::vector<std::string> kNameFields = {"NM_CLAIM", "NM_TYPE",  "NM_SEQA", "NM_SEQB",
                                              "NM_SEQC",  "NM_ENTCD", "NM_QUAL", "NM_LNAME",
                                              "NM_FNAME", "NM_MI",    "NM_SUFX"};
const std::vector<std::string> kSegmentFields = {"RE_CLAIM", "RE_TYPE",  "RE_SEQA",  "RE_SEQB",
                                                 "RE_SEQC",  "RE_SEGID", "RE_NTTYP", "RE_NRTVA"};
const std::vector<std::string> kIdFields = {"ID_CLAIM", "ID_TYPE", "ID_SEQA", "ID_SEQB",
                                            "ID_SEQC",  "ID_ID",   "ID_IDTP"};
const std::vector<std::string> kCobFields = {"CO_CLAIM",  "CO_TYPE",  "CO_LNSEQA", "CO_LNSEQB",
                                             "CO_LNSEQC", "CO_GRPCD", "CO_RSNCD",  "CO_AMOUNT"};

// An old service line: claim, line, then field = value pairs.
Row Line(const char* claim, const char* line,
         std::vector<std::pair<std::string, std::string>> values = {}) {
  // CLAIM and LINE come first. A pair naming a field already set overwrites it, and an empty list
  // gives a row with only claim and line.
  Row row{{"CLAIM", claim}, {"LINE", line}};
  for (auto& [field, value] : values) row[field] = value;
  return row;
}

// Old() and New() name the folders before and after the translation, and ctx_ holds the engine
// session that Run passes on. Each test writes its tables with Write before calling Run.
class ServiceLinesTest : public testing::TranslationTest {
 protected:
  // The old lines, and the new per-claim tables as the common field copy
  // filled them.
  void Write(const std::vector<Row>& lines, const std::vector<Row>& names,
             const std::vector<Row>& segments, const std::vector<Row>& ids,
             const std::vector<Row>& cob) {
    // Old lines use bslinesa's structure before step 169; the per-claim tables use the structure
    // Clone gives for step 169. Tests pass empty vectors for the tables they want without rows.
    WriteRows(Old(), Before("bslinesa", 169), lines);
    WriteRows(New(), Clone("bsrecnm", 169), names);
    WriteRows(New(), Clone("bsrecrn", 169), segments);
    WriteRows(New(), Clone("bsrecid", 169), ids);
    WriteRows(New(), Clone("bscob", 169), cob);
  }

  bool Run() {
    // Returns the translation's result, but also expects the engine error code to be 0 afterwards.
    // A run that leaves an engine error set fails the test whatever it returns.
    const bool ok = Translate0169(ctx_.session, Old(), New());
    EXPECT_EQ(code4errorCode(ctx_.session, 0), 0) << "an engine error was left pending";
    return ok;
  }

  std::string NewTable(const char* name) const { return JoinPath(New(), name) + ".dbf"; }
};

TEST_F(ServiceLinesTest, NamesNarrativesReferencesAndAdjustmentsOfEveryKindOfLine) {
  const std::string k80 =
      "ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJ";
  // The claim number picks the rule under test: claim 1 purchased service names, 2 provider names,
  // 3 narratives, 4 references, 5 adjustments. The line number becomes SEQB. The vectors after the
  // lines hold rows already in the new tables.
  Write(
      {
          // Purchased service names: organisation, person, no blank after
          // the comma, a long middle part cut by NM_MI.
          Line("1", "1", {{"LA_PURSVNM", "  ACME LABORATORY "}}),
          Line("1", "2", {{"LA_PURSVNM", "SMITH, JOHN A"}}),
          Line("1", "3", {{"LA_PURSVNM", "SMITH,JOHN"}}),
          Line("1", "4", {{"LA_PURSVNM", "SMITH, JOHN ALBERT JR"}}),
          // An ordering provider without a last name; a referring one the
          // line has already; a full supervising one.
          Line("2", "1",
               {{"LA_ORDRFN", "ANNA"},
                {"LA_REFRLN", "NEWREF"},
                {"LA_SUPRLN", "WEBER"},
                {"LA_SUPRFN", "ANNA"},
                {"LA_SUPRMI", "K"},
                {"LA_SUPRSX", "III"}}),
          // An organisation: its other name parts are not written.
          Line("2", "2", {{"LA_REFRLN", "CLINIC"}, {"LA_REFRMI", "Z"}, {"LA_REFRSX", "JR"}}),
          Line("3", "1", {{"LA_NRTV", "FIRST\r\n\r\nSECOND"}}),
          Line("3", "2", {{"LA_NRTV", "K3 TEXT"}, {"LA_NRTVTP", "K3"}}),
          Line("3", "3", {{"LA_NRTV", k80 + "K"}, {"LA_NRTVTP", "XYZ"}}),
          Line("3", "4", {{"LA_NRTV", "ALREADY THERE"}}),
          Line("3", "5", {{"LA_NRTV", "\r\n \t\r\n"}}),
          Line("4", "1",
               {{"LA_REFNO1", "R1"}, {"LA_REFTP1", "9F"}, {"LA_REFNO2", "R2"}, {"LA_REFTP2", ""}}),
          Line("4", "2", {{"LA_REFNO2", " R3 "}, {"LA_REFTP2", "F8"}}),
          Line("4", "3", {{"LA_REFNO1", "ALREADY THERE"}}),
          Line("5", "1", {{"LA_DEDUCT", "0"}, {"LA_COINS", "12.5"}}),
          Line("5", "2", {{"LA_DEDUCT", "10"}, {"LA_COINS", "5"}}),
          // A deleted line produces nothing.
          Row(Line("6", "1",
                   {{"*", ""},
                    {"LA_PURSVNM", "GONE"},
                    {"LA_NRTV", "GONE"},
                    {"LA_REFNO1", "GONE"},
                    {"LA_COINS", "1"}})),
      },
      {{{"NM_CLAIM", "2"}, {"NM_TYPE", "REFL"}, {"NM_SEQB", "1"}, {"NM_LNAME", "OLDREF"}}},
      {{{"RE_CLAIM", "3"}, {"RE_TYPE", "NKL"}, {"RE_SEQB", "4"}, {"RE_NRTVA", "OLD NOTE"}}},
      {{{"ID_CLAIM", "4"}, {"ID_TYPE", "MSCL"}, {"ID_SEQB", "3"}, {"ID_ID", "OLD"}}},
      {{{"CO_CLAIM", "5"},
        {"CO_TYPE", "CL"},
        {"CO_LNSEQA", "2"},
        {"CO_LNSEQB", "1"},
        {"CO_LNSEQC", "2"},
        {"CO_GRPCD", "PR"},
        {"CO_RSNCD", "1"},
        {"CO_AMOUNT", "99"}},
       // Rows of another adjustment set or another line do not count.
       {{"CO_CLAIM", "5"},
        {"CO_TYPE", "CL"},
        {"CO_LNSEQA", "2"},
        {"CO_LNSEQB", "2"},
        {"CO_LNSEQC", "7"},
        {"CO_GRPCD", "PR"},
        {"CO_RSNCD", "2"},
        {"CO_AMOUNT", "1"}},
       {{"CO_CLAIM", "5"},
        {"CO_TYPE", "CL"},
        {"CO_LNSEQA", "3"},
        {"CO_LNSEQB", "1"},
        {"CO_LNSEQC", "9"},
        {"CO_GRPCD", "PR"},
        {"CO_RSNCD", "2"},
        {"CO_AMOUNT", "1"}}});

  ASSERT_TRUE(Run());

  EXPECT_EQ(ReadRows(NewTable("bsrecnm"), kNameFields), (Rows{
                                                            "2|REFL||1||||OLDREF|||",
                                                            "1|PSSL|0|1|0|2|QB|ACME LABORATORY|||",
                                                            "1|PSSL|0|2|0|1|QB|SMITH|JOHN|A|",
                                                            "1|PSSL|0|3|0|1|QB|SMITH|JOHN||",
                                                            "1|PSSL|0|4|0|1|QB|SMITH|JOHN|A|",
                                                            "2|SUPL|0|1|0|1|DQ|WEBER|ANNA|K|III",
                                                            "2|REFL|0|2|0|2|DN|CLINIC|||",
                                                        }));
  EXPECT_EQ(ReadRows(NewTable("bsrecrn"), kSegmentFields), (Rows{
                                                               "3|NKL||4||||OLD NOTE",
                                                               "3|NKL|0|1|1|NTE|ADD|FIRST",
                                                               "3|NKL|0|1|2|NTE|ADD|SECOND",
                                                               "3|NKL|0|2|1|K3|K3|K3 TEXT",
                                                               "3|NKL|0|3|1|NTE|XYZ|" + k80,
                                                               "3|NKL|0|3|2|NTE|XYZ|K",
                                                           }));
  EXPECT_EQ(ReadRows(NewTable("bsrecid"), kIdFields), (Rows{
                                                          "4|MSCL||3||OLD|",
                                                          "4|MSCL|0|1|1|R1|9F",
                                                          "4|MSCL|0|1|2|R2|",
                                                          "4|MSCL|0|2|1|R3|F8",
                                                      }));
  EXPECT_EQ(ReadRows(NewTable("bscob"), kCobFields), (Rows{
                                                         "5|CL|2|1|2|PR|1|99.00",
                                                         "5|CL|2|2|7|PR|2|1.00",
                                                         "5|CL|3|1|9|PR|2|1.00",
                                                         "5|CL|1|1|1|PR|2|12.50",
                                                         "5|CL|2|1|3|PR|2|5.00",
                                                     }));
  // Checked table by table, so the trace names the table whose file another reader could not take.
  for (const char* table : {"bsrecnm", "bsrecrn", "bsrecid", "bscob"}) {
    SCOPED_TRACE(table);
    testing::ExpectSoundForOtherReaders(NewTable(table));
  }
}

// The purchased service name is cut at its first comma and the first blank
// after it, each part trimmed; "K3" is compared exactly; negative amounts
// are not 0.
TEST_F(ServiceLinesTest, NameCutsNarrativeTypesAndNegativeAmounts) {
  Write(
      {
          Line("1", "1",
               {{"LA_PURSVNM", "SMITH,"},
                {"LA_NRTV", "LOWER"},
                {"LA_NRTVTP", "k3"},
                {"LA_DEDUCT", "-3"}}),
          // No last name: no row, whatever follows the comma.
          Line("1", "2", {{"LA_PURSVNM", ", JOHN"}, {"LA_NRTV", "PADDED"}, {"LA_NRTVTP", " K3"}}),
          Line("1", "3", {{"LA_PURSVNM", "SMITH , JOHN  B"}, {"LA_COINS", "-0.5"}}),
          Line("1", "4", {{"LA_PURSVNM", "A,B,C D"}}),
      },
      {}, {}, {}, {});
  ASSERT_TRUE(Run());
  EXPECT_EQ(ReadRows(NewTable("bsrecnm"), kNameFields), (Rows{
                                                            "1|PSSL|0|1|0|2|QB|SMITH|||",
                                                            "1|PSSL|0|3|0|1|QB|SMITH|JOHN|B|",
                                                            "1|PSSL|0|4|0|1|QB|A|B,C|D|",
                                                        }));
  EXPECT_EQ(ReadRows(NewTable("bsrecrn"), kSegmentFields), (Rows{
                                                               "1|NKL|0|1|1|NTE|k3|LOWER",
                                                               "1|NKL|0|2|1|K3|K3|PADDED",
                                                           }));
  EXPECT_EQ(ReadRows(NewTable("bscob"), kCobFields),
            (Rows{"1|CL|1|1|1|PR|1|-3.00", "1|CL|3|1|1|PR|2|-0.50"}));
}

// A line that the old table holds twice gets its rows once: the second
// finds the rows the first appended, also when another claim's line comes
// between them (an old tag that does not keep a claim's lines together).
TEST_F(ServiceLinesTest, ALineHeldTwiceFindsTheRowsItsFirstRecordAppended) {
  const std::vector<Row> lines = {
      Line("1", "1",
           {{"LA_SUPR", "A"},
            {"LA_ORDRLN", "ADAMS"},
            {"LA_NRTV", "FIRST"},
            {"LA_REFNO1", "R1"},
            {"LA_DEDUCT", "10"}}),
      Line("2", "1", {{"LA_SUPR", "B"}, {"LA_ORDRLN", "BAKER"}, {"LA_DEDUCT", "3"}}),
      Line("1", "1",
           {{"LA_SUPR", "C"},
            {"LA_ORDRLN", "CLARK"},
            {"LA_NRTV", "SECOND"},
            {"LA_REFNO1", "R9"},
            {"LA_DEDUCT", "4"},
            {"LA_COINS", "7"}}),
  };
  struct Case {
    const char* what;
    const char* tag_expression;
    Rows cob;
  };
  // Each case rebuilds the tables with its own L_CLAIM tag. The adjustment rows come out in the
  // order the tag visits the records, and that order is all that differs between the cases.
  const Case kCases[] = {
      {"claim order",
       "STR(CLAIM,10)+STR(LINE,3)",
       {"1|CL|1|1|1|PR|1|10.00", "1|CL|1|1|2|PR|2|7.00", "2|CL|1|1|1|PR|1|3.00"}},
      {"claim 2 between",
       "LA_SUPR",
       {"1|CL|1|1|1|PR|1|10.00", "2|CL|1|1|1|PR|1|3.00", "1|CL|1|1|2|PR|2|7.00"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    fixture::TableStructure old_lines = Before("bslinesa", 169);
    old_lines.tags = {{"L_CLAIM", c.tag_expression}};
    // Write creates every table empty; the old lines are then written again with the structure
    // carrying the case's tag and the three records.
    Write({}, {}, {}, {}, {});
    WriteRows(Old(), old_lines, lines);
    ASSERT_TRUE(Run());
    EXPECT_EQ(ReadRows(NewTable("bsrecnm"), kNameFields),
              (Rows{"1|ORDL|0|1|0|2|DK|ADAMS|||", "2|ORDL|0|1|0|2|DK|BAKER|||"}));
    EXPECT_EQ(ReadRows(NewTable("bsrecrn"), kSegmentFields), Rows{"1|NKL|0|1|1|NTE|ADD|FIRST"});
    EXPECT_EQ(ReadRows(NewTable("bsrecid"), kIdFields), Rows{"1|MSCL|0|1|1|R1|"});
    EXPECT_EQ(ReadRows(NewTable("bscob"), kCobFields), c.cob);
  }
}

TEST_F(ServiceLinesTest, ANarrativeOfFiftyLinesGivesFiftyRowsAndLongerOnesLoseNothing) {
  Write({Line("7", "1", {{"LA_NRTV", NumberedLines(50)}}),
         Line("7", "2", {{"LA_NRTV", NumberedLines(52)}, {"LA_NRTVTP", "K3"}})},
        {}, {}, {}, {});
  ASSERT_TRUE(Run());
  const Rows rows = ReadRows(NewTable("bsrecrn"), kSegmentFields);
  ASSERT_EQ(rows.size(), 53u);
  EXPECT_EQ(rows[0], "7|NKL|0|1|1|NTE|ADD|L1");
  EXPECT_EQ(rows[49], "7|NKL|0|1|50|NTE|ADD|L50");
  EXPECT_EQ(rows[50],
            "7|NKL|0|2|1|K3|K3|"
            "L1 L2 L3 L4 L5 L6 L7 L8 L9 L10 L11 L12 L13 L14 L15 L16 L17 L18 L19 L20 L21 L22 L");
  EXPECT_EQ(rows[52], "7|NKL|0|2|3|K3|K3|43 L44 L45 L46 L47 L48 L49 L50 L51 L52");
}

TEST_F(ServiceLinesTest, AnEmptyLineTableAddsNothingAndStillReindexes) {
  // Each new table starts with one row, so the expected bsrecnm rows show that row kept beside the
  // appended one.
  Write({}, {{{"NM_CLAIM", "1"}, {"NM_TYPE", "PSSL"}}}, {{{"RE_CLAIM", "1"}, {"RE_TYPE", "NKL"}}},
        {{{"ID_CLAIM", "1"}, {"ID_TYPE", "MSCL"}}}, {{{"CO_CLAIM", "1"}, {"CO_TYPE", "CL"}}});
  // Rows appended behind the indexes' backs: only a reindex finds them.
  for (const char* table : {"bsrecnm", "bsrecrn", "bsrecid", "bscob"}) {
    // Opens each table directly, appends a blank record and sets its first field to 2 before
    // closing. In bsrecnm that field is NM_CLAIM, as the expected rows show.
    std::unique_ptr<xbase::Table> t;
    ASSERT_TRUE(xbase::Table::Open(NewTable(table), {}, &t).ok());
    ASSERT_TRUE(t->AppendBlank().ok());
    ASSERT_TRUE(t->SetInt(0, 2).ok());
    ASSERT_TRUE(t->Close().ok());
  }
  ASSERT_TRUE(Run());
  // The appended record reads back with claim 2 and an empty type, after the row written before
  // it.
  EXPECT_EQ(ReadRows(NewTable("bsrecnm"), {"NM_CLAIM", "NM_TYPE"}), (Rows{"1|PSSL", "2|"}));
  for (const char* table : {"bsrecnm", "bsrecrn", "bsrecid", "bscob"}) {
    SCOPED_TRACE(table);
    testing::ExpectSoundForOtherReaders(NewTable(table));
  }
}

TEST_F(ServiceLinesTest, FailuresEndTheTranslationWithEveryTableClosed) {
  using Fault = testing::FaultyFile::Fault;
  // Builds a damage step that writes a table in the old or new folder with structure s minus the
  // named field or tag. [=] copies s, name and rows into the closure, so it stays usable after the
  // Clone or Before temporary it was given is gone.
  auto without = [this](const char* dir, const fixture::TableStructure& s, const char* name,
                        const std::vector<Row>& rows) {
    return [=, this] { WriteRows(tmp_.Path(dir), testing::Without(s, name), rows); };
  };
  const std::vector<Row> lines = {
      Line("1", "1", {{"LA_ORDRLN", "ADAMS"}, {"LA_NRTV", "NOTE"}, {"LA_COINS", "2"}})};
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::string faulty;  // a file of the old or new folder
    Fault fault;
  };
  // Cases with a damage step name no faulty file; the others name the file whose writes or reads
  // fail. Every case must make Run return false.
  const Case kCases[] = {
      {"old bslinesa missing",
       [this] {
         // All three files are deleted, so no part of the old table remains to open.
         for (const char* ext : {".dbf", ".dbt", ".mdx"})
           ASSERT_TRUE(Env::Current()->DeleteFile(JoinPath(Old(), "bslinesa") + ext).ok());
       },
       "", Fault::kNoWrites},
      {"new bsrecrn without its tag BY_CLMTYP",
       without("new", Clone("bsrecrn", 169), "BY_CLMTYP", {}), "", Fault::kNoWrites},
      {"old bslinesa without its narrative",
       without("old", Before("bslinesa", 169), "LA_NRTV", {Line("1", "1")}), "", Fault::kNoWrites},
      {"a name row cannot be written", nullptr, JoinPath(New(), "bsrecnm.dbf"), Fault::kNoWrites},
      {"a narrative row cannot be written", nullptr, JoinPath(New(), "bsrecrn.dbf"),
       Fault::kNoWrites},
      {"a narrative cannot be read", nullptr, JoinPath(Old(), "bslinesa.dbt"), Fault::kNoReads},
      {"bscob's index cannot be written", nullptr, JoinPath(New(), "bscob.mdx"), Fault::kNoWrites},
      // Left out, a line's coinsurance would be lost on a success.
      {"an adjustment row cannot be stored", nullptr, JoinPath(New(), "bscob.dbf"),
       Fault::kNoWrites},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Write(lines, {}, {}, {}, {});
    if (c.damage) c.damage();
    {
      // The faulty environment is installed only inside this block, so the checks below open
      // tables through the normal one.
      testing::FaultyFile env(c.faulty, c.fault);
      ScopedEnv scoped(&env);
      EXPECT_FALSE(Run());
    }
    for (const char* table : {"bsrecnm", "bsrecrn", "bsrecid", "bscob"}) {
      // Opening each new table again in the same session must succeed, which the test takes as the
      // sign that the failed run closed it; it is closed again at once.
      Data4* d = d4open(ctx_.session, NewTable(table).c_str());
      EXPECT_NE(d, nullptr) << table << " was left open";
      if (d != nullptr) d4close(d);
      // Resets the session's error code, so an error from this open does not carry into the next
      // table or case.
      code4errorCode(ctx_.session, 0);
    }
  }
}

}  // namespace
}  // namespace dbup::convert
