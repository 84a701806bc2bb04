// The patient, provider and submitter translations on tables in the
// structures before their steps and in their clone folders, with the
// expected records written out by hand.
#include "convert/patient_provider_submitter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "job/job_context.h"
#include "platform/env.h"
#include "platform/text.h"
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

// Tests the patient, provider and submitter translations by writing tables into a temporary folder
// with WriteRows, running one translation through Run, and comparing ReadRows output with expected
// "field|field" strings, where a leading "*" marks a deleted record. Old tables take the structure
// from before the step (Before) and new ones the clone structure (Clone); Without drops one field
// or tag to make a translation fail. Run also fails the test if the translation leaves an engine
// error pending, and ExpectChecked requires Dbftool's check to pass on the rewritten table.
class ValuesTest : public testing::TranslationTest {
 protected:
  // The .dbf path of a table in the new folder; ReadRows and ExpectChecked both read the
  // translated table from here.
  std::string NewTable(const char* name) const { return tmp_.Path("new/") + name + ".dbf"; }

  // Runs a translation and checks it left no engine error pending.
  bool Run(const std::function<bool(Code4*)>& translate) {
    const bool ok = translate(ctx_.session);
    // Passing 0 reads the pending code and resets it, so an error left by one run cannot carry
    // into the next.
    EXPECT_EQ(code4errorCode(ctx_.session, 0), 0) << "an engine error was left pending";
    return ok;
  }
  void ExpectChecked(const char* name) {
    int status = 0;
    // A non-zero status fails the test, and the tool's findings are printed with it.
    const std::string findings = update::Dbftool("check " + NewTable(name), &status);
    EXPECT_EQ(status, 0) << findings;
  }
};

// Gives Translate0121 the same three-argument shape as Translate0147Step and Translate0163Step, so
// the failure cases can hold any of them in one std::function field.
bool Patient(Code4* s, const std::string& old_dir, const std::string& new_dir) {
  return Translate0121(s, old_dir, new_dir);
}

// An old MSA is copied only into a live new record whose PT_CBSA is blank. For example, A2's " 312
// " arrives trimmed as "312", A3 takes its live record's 4400 rather than the deleted 9999, and A9
// matches nothing because old "A9X" is not the key "A9".
TEST_F(ValuesTest, PatientTakesTheOldMsaOnlyWhereItsCbsaIsBlank) {
  WriteRows(Old(), Before("patient", 121),
            {{{"PT_PCN", "A1"}, {"PT_MSA", "1520"}, {"PT_CBSA", "16740"}},
             {{"PT_PCN", "A2"}, {"PT_MSA", " 312 "}},
             // A deleted record under the same key does not speak for A3.
             {{"*", ""}, {"PT_PCN", "A3"}, {"PT_MSA", "9999"}},
             {{"PT_PCN", "A3"}, {"PT_MSA", "4400"}},
             {{"*", ""}, {"PT_PCN", "A4"}, {"PT_MSA", "7777"}},
             {{"PT_PCN", "A5"}, {"PT_MSA", ""}},
             {{"PT_PCN", "A7"}, {"PT_MSA", "2000"}},
             {{"PT_PCN", "A8"}, {"PT_MSA", "3000"}},
             {{"PT_PCN", "A9X"}, {"PT_MSA", "5555"}}});
  WriteRows(New(), Clone("patient", 121),
            {{{"PT_PCN", "A1"}, {"PT_CBSA", "11111"}},  // kept though the MSA differs
             {{"PT_PCN", "A2"}},                        // trimmed MSA
             {{"PT_PCN", "A3"}},                        // the live record's MSA
             {{"PT_PCN", "A4"}},                        // only a deleted record
             {{"PT_PCN", "A5"}},                        // blank MSA
             {{"PT_PCN", "A6"}},                        // missing from the old table
             {{"*", ""}, {"PT_PCN", "A7"}},             // deleted: never changed
             {{"PT_PCN", "A8"}, {"PT_CBSA", "   "}},    // blank counts as empty
             {{"PT_PCN", "A9"}}});                      // the key is the whole field
  // Taken before the run so the comparison at the end can show the old folder was not written.
  const update::Snapshot old_files = update::Take(Old());
  ASSERT_TRUE(Run([&](Code4* s) { return Patient(s, Old(), New()); }));
  // A7 is deleted in the new table and keeps its blank CBSA, which appears as "*A7|".
  EXPECT_EQ(ReadRows(NewTable("patient"), {"PT_PCN", "PT_CBSA"}),
            (Rows{"A1|11111", "A2|312", "A3|4400", "A4|", "A5|", "A6|", "*A7|", "A8|3000", "A9|"}));
  ExpectChecked("patient");
  update::ExpectSameFiles(old_files, update::Take(Old()));  // the live table is only read
}

// Each case gives the fields of one bcprov record, then P_POAREQD before and after. The cases show
// "Y" only for line of business exactly "MCA" and a qualifying six-character number: in P_ID with
// a blank or "1C" qualifier, or in an ANSI slot with exactly "1C". "AB1123", five or seven
// characters, and "AB012X" do not qualify. An existing "N" stays when nothing qualifies.
TEST_F(ValuesTest, ProviderPoaRequiredForMcaProviderNumbers) {
  struct Case {
    const char* lob;
    const char* id;
    const char* id_type;
    const char* ansi_id1;
    const char* ansi_type1;
    const char* ansi_id2;
    const char* ansi_type2;
    const char* before;  // P_POAREQD before
    const char* after;
  };
  const Case kCases[] = {
      {"MCA", "AB0123", "", "", "", "", "", "", "Y"},
      {"MCA", "AB0123", "1C", "", "", "", "", "", "Y"},
      {"MCA", "1-0987", "", "", "", "", "", "", "Y"},  // the first two may be anything
      {"MCA", "  AB0123 ", "1C", "", "", "", "", "", "Y"},
      {"MCA", "ZZ0999", "", "", "", "", "", "N", "Y"},
      {"MCA", "AB0123", "XX", "", "", "", "", "", ""},  // P_ID needs a blank or 1C qualifier
      {"MCA", "AB0123", "XX", "CD0456", "1C", "", "", "", "Y"},
      {"MCA", "AB0123", "XX", "", "", "EF0789", "1C", "", "Y"},
      {"MCA", "AB1123", "", "CD0456", "XX", "EF0789", "1C", "", "Y"},
      {"MCA", "", "", "CD0456", "", "", "", "", ""},  // slot 2 needs exactly 1C
      {"MCA", "", "", "CD0456", "1c", "EF0789", "", "", ""},
      {"MCA", "AB1123", "", "", "", "", "", "", ""},            // third character 1
      {"MCA", "AB012", "", "", "", "", "", "", ""},             // 5 characters
      {"MCA", "AB01234", "", "", "", "", "", "", ""},           // 7 characters
      {"MCA", "AB012X", "", "CD04A6", "1C", "", "", "N", "N"},  // never cleared
      {"mca", "AB0123", "", "", "", "", "", "", ""},
      {"MCR", "AB0123", "1C", "CD0456", "1C", "EF0789", "1C", "", ""},
      {"", "AB0123", "", "", "", "", "", "", ""},
  };
  // Built in parallel, so record i of the written table pairs with expected row i.
  std::vector<Row> rows;
  Rows expected;
  for (const Case& c : kCases) {
    rows.push_back({{"P_ID_LOB", c.lob},
                    {"P_ID", c.id},
                    {"P_IDTP", c.id_type},
                    {"P_ANSIID1", c.ansi_id1},
                    {"P_ANSITP1", c.ansi_type1},
                    {"P_ANSIID2", c.ansi_id2},
                    {"P_ANSITP2", c.ansi_type2},
                    {"P_POAREQD", c.before}});
    // The expected P_ID is trimmed, so "  AB0123 " is compared as "AB0123".
    expected.push_back(std::string(dbup::TrimText(c.id)) + "|" + c.after);
  }
  // A deleted record that would otherwise qualify must keep its blank P_POAREQD.
  rows.push_back({{"*", ""}, {"P_ID_LOB", "MCA"}, {"P_ID", "AB0123"}});
  expected.push_back("*AB0123|");
  WriteRows(New(), Clone("bcprov", 147), rows);
  ASSERT_TRUE(Run([&](Code4* s) { return Translate0147(s, New(), "bcprov"); }));
  EXPECT_EQ(ReadRows(NewTable("bcprov"), {"P_ID", "P_POAREQD"}), expected);
  ExpectChecked("bcprov");
}

// Every live record gets 004010A1 in S_ANSIVER, S_ANSIV270 and S_ANSIV276, and "A" in S_OUTPUT.
// S_ANSIVDN is set only when S_TYPE trims to "1", so " 1 " counts but "11" and blank do not. The
// deleted record keeps all its old values.
TEST_F(ValuesTest, SubmitterVersionsOnEveryLiveRecord) {
  const char* kFields[] = {"S_TYPE",     "S_ANSIVER",  "S_ANSIVDN",
                           "S_ANSIV270", "S_ANSIV276", "S_OUTPUT"};
  // Every record starts with the same old versions and output "P", so only S_TYPE and deletion
  // decide what changes.
  auto row = [&](const char* type, bool deleted = false) {
    Row r{{"S_TYPE", type},         {"S_ANSIVER", "003051"}, {"S_ANSIVDN", "003070"},
          {"S_ANSIV270", "003070"}, {"S_ANSIV276", ""},      {"S_OUTPUT", "P"}};
    if (deleted) r["*"] = "";
    return r;
  };
  WriteRows(New(), Clone("submit", 163),
            {row("1"), row(" 1 "), row("2"), row(""), row("11"), row("1", true)});
  ASSERT_TRUE(Run([&](Code4* s) { return Translate0163(s, New()); }));
  EXPECT_EQ(
      ReadRows(NewTable("submit"), {std::begin(kFields), std::end(kFields)}),
      (Rows{"1|004010A1|004010A1|004010A1|004010A1|A", "1|004010A1|004010A1|004010A1|004010A1|A",
            "2|004010A1||004010A1|004010A1|A", "|004010A1||004010A1|004010A1|A",
            "11|004010A1||004010A1|004010A1|A", "*1|003051|003070|003070||P"}));
  ExpectChecked("submit");
}

// Empty new tables succeed, once everything the translation reads is there.
TEST_F(ValuesTest, MissingFieldsTagsAndFilesFail) {
  // A single live record, used where a failure must not depend on the new table being empty.
  const Row patient{{"PT_PCN", "A1"}};
  struct Case {
    const char* what;
    fixture::TableStructure old_table;  // name empty: none written
    fixture::TableStructure new_table;
    std::vector<Row> new_rows;
    std::function<bool(Code4*, const std::string&, const std::string&)> translate;
    bool ok;
  };
  const Case kCases[] = {
      {"patient, empty new table",
       Before("patient", 121),
       Clone("patient", 121),
       {},
       Patient,
       true},
      {"patient, no new PT_CBSA",
       Before("patient", 121),
       Without(Clone("patient", 121), "PT_CBSA"),
       {patient},
       Patient,
       false},
      {"patient, no old PT_MSA, empty new table",
       Clone("patient", 121),
       Clone("patient", 121),
       {},
       Patient,
       false},
      {"patient, no old BY_PCN",
       Without(Before("patient", 121), "BY_PCN"),
       Clone("patient", 121),
       {patient},
       Patient,
       false},
      {"patient, no old table", {}, Clone("patient", 121), {patient}, Patient, false},
      {"provider, empty", {}, Clone("bcprov", 147), {}, Translate0147Step, true},
      {"provider, no P_ANSITP2",
       {},
       Without(Clone("bcprov", 147), "P_ANSITP2"),
       {},
       Translate0147Step,
       false},
      {"provider, no P_POAREQD", {}, Before("bcprov", 147), {}, Translate0147Step, false},
      {"submitter, empty", {}, Clone("submit", 163), {}, Translate0163Step, true},
      {"submitter, no S_OUTPUT",
       {},
       Without(Clone("submit", 163), "S_OUTPUT"),
       {},
       Translate0163Step,
       false},
      {"submitter, no S_TYPE",
       {},
       Without(Clone("submit", 163), "S_TYPE"),
       {},
       Translate0163Step,
       false},
  };
  // Each case runs twice: first as written, expecting c.ok, then with the new table's index
  // removed, expecting failure.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    for (const char* dir : {"old", "new"}) {
      for (const char* ext : {".dbf", ".dbt", ".mdx"}) {
        // Clears both folders of any table an earlier case left with this name. A missing file is
        // ignored here.
        Env::Current()->DeleteFile(tmp_.Path(dir) + "/" + c.new_table.name + ext);
      }
    }
    // An empty old table is enough, since these cases test structure and not values.
    if (!c.old_table.name.empty()) WriteRows(Old(), c.old_table, {});
    WriteRows(New(), c.new_table, c.new_rows);
    // The "no old PT_MSA, empty new table" case fails even with no rows, so required fields are
    // checked before any record is read.
    EXPECT_EQ(Run([&](Code4* s) { return c.translate(s, Old(), New()); }), c.ok);
    // Without its index the new table is refused too.
    ASSERT_TRUE(Env::Current()->DeleteFile(tmp_.Path("new/") + c.new_table.name + ".mdx").ok());
    // This also fails for the three cases that succeeded above, so a missing .mdx is refused
    // before any rows are considered.
    EXPECT_FALSE(Run([&](Code4* s) { return c.translate(s, Old(), New()); }));
  }
}

}  // namespace
}  // namespace dbup::convert
