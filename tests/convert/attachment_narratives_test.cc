// The attachment translation on tables in the structures before and after
// its step: cleaning of the narratives, which new records receive which
// texts, and the failures that must stop the step.
#include "convert/attachment_narratives.h"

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

TEST(CleanNarrativeTest, MakesOnePrintableLineAndKeepsAllOfTheText) {
  struct Case {
    std::string text;
    const char* cleaned;
  };
  const Case kCases[] = {
      {"first\r\nsecond", "first second"},
      {"two\r\n\r\nbreaks", "two  breaks"},
      {"\r\nleading", "leading"},
      {"trailing\r\n", "trailing"},
      {"\r\n\r\nboth ends\r\n\r\n", "both ends"},
      {"a\tTAB", "a TAB"},
      {"lone\nfeed", "lone feed"},
      {"lone\rreturn", "lone return"},
      {"cr\r\r\nthen pair", "cr  then pair"},
      {"caf\xE9 au lait", "caf  au lait"},
      {"del\x7F"
       "ete",
       "del ete"},
      {"tilde~kept", "tilde~kept"},
      {"  \t padded \x01 ", "padded"},
      {" \r\n\t\r\n \x1F", ""},
      {"", ""},
      {std::string(81, 'x'),
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(CleanNarrative(c.text), c.cleaned) << c.text;
  }

  // Text after a fiftieth line is kept like the rest.
  std::string sixty;
  for (int i = 1; i <= 60; ++i) sixty += "line " + std::to_string(i) + "\r\n";
  EXPECT_EQ(CleanNarrative(sixty),
            "line 1 line 2 line 3 line 4 line 5 line 6 line 7 line 8 line 9 line 10 line 11 "
            "line 12 line 13 line 14 line 15 line 16 line 17 line 18 line 19 line 20 line 21 "
            "line 22 line 23 line 24 line 25 line 26 line 27 line 28 line 29 line 30 line 31 "
            "line 32 line 33 line 34 line 35 line 36 line 37 line 38 line 39 line 40 line 41 "
            "line 42 line 43 line 44 line 45 line 46 line 47 line 48 line 49 line 50 line 51 "
            "line 52 line 53 line 54 line 55 line 56 line 57 line 58 line 59 line 60");
}

class AttachmentNarrativesTest : public TranslationTest {
 protected:
  void WriteOld(const std::vector<Row>& rows) { WriteRows(Old(), Before("bsattach", 165), rows); }
  void WriteNew(const std::vector<Row>& rows) { WriteRows(New(), Clone("bsattach", 165), rows); }
  bool Translate() {
    const bool ok = Translate0165(ctx_.session, Old(), New());
    EXPECT_EQ(code4errorCode(ctx_.session, 0), 0) << "an engine error was left pending";
    return ok;
  }
  std::vector<std::string> Result() {
    return ReadRows(tmp_.Path("new/bsattach.dbf"),
                    {"CLAIM", "LINE", "A_TRIPDSC", "A_STRCDSC", "A_CHIRDSC"});
  }
};

// A new attachment record as written, or as read back ("claim|line|...").
Row Attach(const char* claim, const char* line, const char* trip = "", const char* stretcher = "",
           const char* third = "") {
  return {{"CLAIM", claim},
          {"LINE", line},
          {"A_TRIPDSC", trip},
          {"A_STRCDSC", stretcher},
          {"A_CHIRDSC", third}};
}
std::string Read(const char* claim, const char* line, const std::string& trip = "",
                 const std::string& stretcher = "", const std::string& third = "") {
  return std::string(claim) + "|" + line + "|" + trip + "|" + stretcher + "|" + third;
}

TEST_F(AttachmentNarrativesTest, EachNewLineGetsTheFirstCleanedTextsOfItsClaimAndLine) {
  std::string sixty;
  for (int i = 1; i <= 60; ++i) sixty += "line " + std::to_string(i) + "\r\n";
  // Record order differs from tag order: claim 3's two line-1 records are
  // apart, and claim 1 comes after claim 3.
  WriteOld({
      {{"CLAIM", "3"}, {"LINE", "1"}, {"A_TRIPNAR", "first wins"}},
      {{"CLAIM", "1"},
       {"LINE", "2"},
       {"A_TRIPNAR", "tab\there\nlone feed"},
       {"A_STRCNAR", "caf\xE9\x7F"}},
      {{"CLAIM", "1"},
       {"LINE", "1"},
       {"A_TRIPNAR", "first\r\nsecond"},
       {"A_STRCNAR", "a\r\n\r\nb"},
       {"A_CHIDESC", "\r\nlead and trail\r\n"}},
      {{"CLAIM", "1"}, {"LINE", "3"}, {"A_TRIPNAR", " \r\n\t"}, {"A_STRCNAR", "\r\n\r\n"}},
      {{"CLAIM", "3"}, {"LINE", "1"}, {"A_TRIPNAR", "second loses"}, {"A_STRCNAR", "also loses"}},
      {{"CLAIM", "2"}, {"LINE", "1"}, {"A_TRIPNAR", "only trip"}},
      {{"CLAIM", "4"}, {"LINE", "1"}, {"A_TRIPNAR", "deleted"}, {"*", ""}},
      {{"CLAIM", "5"}, {"LINE", "2"}, {"A_TRIPNAR", "no new line"}},
      {{"CLAIM", "6"}, {"LINE", "1"}, {"A_TRIPNAR", "no new claim"}},
      {{"CLAIM", "7"}, {"LINE", "1"}, {"A_TRIPNAR", sixty}, {"A_STRCNAR", std::string(81, 'x')}},
      {{"CLAIM", "1"}, {"LINE", "4"}, {"A_TRIPNAR", "deleted too"}, {"*", ""}},
      {{"CLAIM", "10"}, {"LINE", "2"}, {"A_CHIDESC", "ten"}},
  });
  WriteNew({
      Attach("1", "1", "", "pre"),
      Attach("1", "2"),
      Attach("1", "3", "kept"),
      Attach("1", "4"),
      Attach("2", "1", "", "pre"),
      Attach("3", "1"),
      Attach("3", "1"),
      Attach("4", "1", "untouched"),
      Attach("5", "1"),
      Attach("7", "1"),
      {{"CLAIM", "1"}, {"LINE", "1"}, {"*", ""}},
      Attach("10", "2"),
      Attach("8", "1", "no old record"),
  });
  ASSERT_TRUE(Translate());
  const std::vector<std::string> expected = {
      Read("1", "1", "first second", "a  b", "lead and trail"),
      Read("1", "2", "tab here lone feed", "caf"),
      Read("1", "3", "kept"),
      Read("1", "4"),
      Read("2", "1", "only trip", "pre"),
      Read("3", "1", "first wins"),
      Read("3", "1", "first wins"),
      Read("4", "1", "untouched"),
      Read("5", "1"),
      Read("7", "1",
           "line 1 line 2 line 3 line 4 line 5 line 6 line 7 line 8 line 9 line 10 line 11 "
           "line 12 line 13 line 14 line 15 line 16 line 17 line 18 line 19 line 20 line 21 "
           "line 22 line 23 line 24 line 25 line 26 line 27 line 28 line 29 line 30 line 31 "
           "line 32 line 33 line 34 line 35 line 36 line 37 line 38 line 39 line 40 line 41 "
           "line 42 line 43 line 44 line 45 line 46 line 47 line 48 line 49 line 50 line 51 "
           "line 52 line 53 line 54 line 55 line 56 line 57 line 58 line 59 line 60",
           "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"),
      // The deleted new record is packed away.
      Read("10", "2", "", "", "ten"),
      Read("8", "1", "no old record"),
  };
  EXPECT_EQ(Result(), expected);
}

// Only an old record with some text adds an item: one whose narratives are
// all blank does not hide a later record of its line. Of the records with
// text the first is used whole, also where a later one fills a field it
// leaves blank.
TEST_F(AttachmentNarrativesTest, ARecordWithoutTextDoesNotHideTheNextOfItsLine) {
  WriteOld({
      {{"CLAIM", "1"}, {"LINE", "1"}, {"A_TRIPNAR", " \r\n\t"}, {"A_CHIDESC", "\r\n"}},
      {{"CLAIM", "1"}, {"LINE", "1"}, {"A_STRCNAR", "second"}},
      {{"CLAIM", "1"}, {"LINE", "1"}, {"A_TRIPNAR", "third"}, {"A_CHIDESC", "third too"}},
  });
  WriteNew({Attach("1", "1", "", "", "copied")});
  ASSERT_TRUE(Translate());
  EXPECT_EQ(Result(), (std::vector<std::string>{Read("1", "1", "", "second", "copied")}));
}

TEST_F(AttachmentNarrativesTest, NothingToCarryLeavesTheRowsAsTheyWere) {
  // An old table without records: the new one is packed and reindexed only.
  WriteOld({});
  WriteNew({Attach("1", "1", "kept"), {{"CLAIM", "2"}, {"LINE", "1"}, {"*", ""}}});
  ASSERT_TRUE(Translate());
  EXPECT_EQ(Result(), (std::vector<std::string>{Read("1", "1", "kept")}));

  // An old structure without one of the narratives: nothing is touched.
  WriteRows(Old(), Without(Before("bsattach", 165), "A_CHIDESC"),
            {{{"CLAIM", "1"}, {"LINE", "1"}, {"A_TRIPNAR", "trip"}}});
  WriteNew({Attach("1", "1"), {{"CLAIM", "2"}, {"LINE", "1"}, {"*", ""}}});
  std::string before;
  ASSERT_TRUE(ReadFileToString(tmp_.Path("new/bsattach.dbf"), &before).ok());
  ASSERT_TRUE(Translate());
  std::string after;
  ASSERT_TRUE(ReadFileToString(tmp_.Path("new/bsattach.dbf"), &after).ok());
  EXPECT_TRUE(after == before);
}

TEST_F(AttachmentNarrativesTest, FailuresStopTheTranslation) {
  struct Case {
    const char* what;
    const char* file;  // below the test folder
    enum { kRemove, kCut, kNoWriting, kWritesFail } fault;
  };
  const Case kCases[] = {
      {"old table missing", "old/bsattach.dbf", Case::kRemove},
      // The narrative's block lies past the end: read as empty it would be
      // lost.
      {"old narrative unreadable", "old/bsattach.dbt", Case::kCut},
      {"new index missing", "new/bsattach.mdx", Case::kRemove},
      // The new table opens read-only: the record lock is refused.
      {"lock refused", "new/bsattach.dbf", Case::kNoWriting},
      // The new index cannot be written: pack and reindex fail.
      {"index unwritable", "new/bsattach.mdx", Case::kWritesFail},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteOld({{{"CLAIM", "1"}, {"LINE", "1"}, {"A_TRIPNAR", "trip"}}});
    WriteNew({Attach("1", "1")});
    const std::string path = tmp_.Path(c.file);
    if (c.fault == Case::kRemove) {
      ASSERT_TRUE(Env::Current()->DeleteFile(path).ok());
      EXPECT_FALSE(Translate());
      continue;
    }
    if (c.fault == Case::kCut) {
      std::string dbt;
      ASSERT_TRUE(ReadFileToString(path, &dbt).ok());
      ASSERT_GT(dbt.size(), 512u);
      ASSERT_TRUE(WriteStringToFile(path, dbt.substr(0, 512)).ok());
      EXPECT_FALSE(Translate());
      continue;
    }
    FaultyFile env(path,
                   c.fault == Case::kWritesFail ? FaultyFile::kNoWrites : FaultyFile::kNoWriteOpen);
    ScopedEnv scoped(&env);
    EXPECT_FALSE(Translate());
  }

  // A new table without a place for a narrative would lose it: refused, not
  // reported done.
  WriteOld({{{"CLAIM", "1"}, {"LINE", "1"}, {"A_STRCNAR", "stretcher"}}});
  WriteRows(New(), Without(Clone("bsattach", 165), "A_STRCDSC"), {{{"CLAIM", "1"}, {"LINE", "1"}}});
  EXPECT_FALSE(Translate());
}

}  // namespace
}  // namespace dbup::convert
