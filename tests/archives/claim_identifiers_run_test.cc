// The claim identifier steps in whole runs over generated installations
// with claim archives: every folder's identifiers end up in its record
// identifier tables, which other dBASE readers read alike, and a step that
// fails in any folder leaves the data folder and every archive as it was.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "archive_support.h"
#include "platform/env.h"
#include "platform/path.h"
#include "update/step_folders.h"
#include "update/step_needed.h"

namespace dbup::update {
namespace {

class ClaimIdentifiersRunTest : public ArchiveTest {
 protected:
  // The catalogue's steps from `first` to `last`, in order.
  static std::vector<const StepRow*> Steps(int first, int last) {
    std::vector<const StepRow*> rows;
    for (const StepRow& row : Catalogue()) {
      if (row.number >= first && row.number <= last) rows.push_back(&row);
    }
    return rows;
  }

  // Every folder (data directory first) that holds the step's list table.
  std::vector<std::string> Folders(int step) {
    std::vector<std::string> folders;
    for (const DirectoryEntry& entry : BuildDirectoryList(ctx_, *FindStep(step))) {
      folders.push_back(entry.folder);
    }
    return folders;
  }

  // "dbup update" on the installation; its output and exit status.
  std::string Dbup(const std::string& args, int* status) {
    const std::string root = ctx_.dirs.data.substr(0, ctx_.dirs.data.size() - 5);  // "data/"
    return RunCommand(
        std::string(DBUP_TOOL) + " update --registry '" + root + "registry.reg' " + args, status);
  }

  // Changes record `recno` of a live table through the engine, so that its
  // index follows.
  void Change(const std::string& dbf, long recno,
              const std::vector<std::pair<const char*, const char*>>& values) {
    Data4* d = d4open(ctx_.session, dbf.c_str());
    ASSERT_NE(d, nullptr) << dbf;
    Index4* index = i4open(d, ReplaceExtension(dbf, ".mdx").c_str());
    ASSERT_NE(index, nullptr);
    ASSERT_EQ(d4go(d, recno), r4success);
    for (const auto& [field, text] : values) {
      Field4* f = d4field(d, field);
      ASSERT_NE(f, nullptr) << field;
      f4assign(f, text);
    }
    EXPECT_EQ(d4writeLow(d, recno, 0, 1), 0);
    i4close(index);
    d4close(d);
  }
};

// The trimmed texts of the named fields of every live record.
std::vector<std::vector<std::string>> Values(const std::string& dbf,
                                             const std::vector<std::string>& fields) {
  std::vector<std::vector<std::string>> rows;
  for (const nlohmann::json& record : DumpLive(dbf)) {
    std::vector<std::string> row;
    for (const std::string& f : fields) {
      std::string text = record[f].is_string() ? record[f].get<std::string>() : record[f].dump();
      text.erase(text.find_last_not_of(' ') + 1);
      row.push_back(text);
    }
    rows.push_back(row);
  }
  return rows;
}

// Perl's XBase::Index reads the tag key for key, record for record, as
// dbftool keys does. Skips when Perl's XBase is not installed.
void ExpectPerlReadsTheIndex(const std::string& dbf, const std::string& tag) {
  SCOPED_TRACE(dbf + " " + tag);
  TagKeys perl;
  if (!PerlTagKeys(INDEX_READ_PL, ReplaceExtension(dbf, ".mdx"), tag, &perl)) {
    GTEST_SKIP() << "Perl's XBase::Index is not installed";
  }
  const TagKeys ours = DbftoolKeys(dbf, tag);
  EXPECT_FALSE(ours.empty());
  EXPECT_EQ(perl, ours);
}

// Version 1.70 (level 105): the run adds the record identifier tables and
// moves the identifiers of the data folder and every archive into them.
TEST_F(ClaimIdentifiersRunTest, FromLevel105EveryFolderGetsItsIdentifierRows) {
  Install(105);
  const std::vector<std::string> bc = Folders(107), bs = Folders(115);
  ASSERT_EQ(bc.size(), 3u);
  ASSERT_EQ(bs.size(), 3u);
  std::map<std::string, std::vector<nlohmann::json>> before;
  for (const std::string& f : bc) before[f + "bcclaim.dbf"] = DumpLive(Data(f + "bcclaim.dbf"));
  for (const std::string& f : bs) {
    for (const char* t : {"bsclaim.dbf", "bslines.dbf", "bslinesa.dbf"})
      before[f + t] = DumpLive(Data(f + t));
  }

  ASSERT_TRUE(RunRows(Steps(105, 117))) << ctx_.error_text;

  for (const auto& [file, rows] : before) {
    SCOPED_TRACE(file);
    if (file.find("bcclaim") != std::string::npos) {
      EXPECT_EQ(DumpLive(Data(file)).size(), rows.size());  // names moved, records kept
    } else {
      ExpectSameRecords(rows, DumpLive(Data(file)), file);
    }
  }
  std::set<std::pair<std::string, std::string>> roles;  // type and qualifier seen
  size_t second_rows = 0;
  for (const auto& [folders, tables, steps] :
       {std::tuple{bc, std::vector<const char*>{"bcclaim", "bcrecid"}, std::vector<int>{107}},
        std::tuple{bs, std::vector<const char*>{"bsclaim", "bslines", "bslinesa", "bsrecid"},
                   std::vector<int>{115, 116, 117}}}) {
    for (const std::string& f : folders) {
      for (int step : steps) EXPECT_FALSE(StepNeeded(ctx_, *FindStep(step), Data(f))) << f;
      for (const char* t : tables) {
        int status = 0;
        const std::string findings = Dbftool("check '" + Data(f + t + ".dbf") + "'", &status);
        EXPECT_EQ(status, 0) << f << t << ": " << findings;
      }
      const std::string ids = Data(f + tables.back() + ".dbf");
      for (const auto& row : Values(ids, {"ID_TYPE", "ID_IDTP", "ID_SEQC"})) {
        roles.insert({row[0], row[1]});
        second_rows += row[2] == "2" ? 1 : 0;
      }
      ExpectPerlReadsTheIndex(ids, "ID_CLAIM");
    }
  }
  // The generated values reach every qualifier rule of every role.
  for (const auto& role : std::vector<std::pair<std::string, std::string>>{{"ATTC", "34"},
                                                                           {"ATTC", "24"},
                                                                           {"ATTC", ""},
                                                                           {"OPRC", "34"},
                                                                           {"OTHC", "24"},
                                                                           {"REFC", "34"},
                                                                           {"REFC", "1G"},
                                                                           {"FACC", "24"},
                                                                           {"FACC", ""},
                                                                           {"PSSL", "S"},
                                                                           {"PSSL", ""},
                                                                           {"SUPL", "1G"},
                                                                           {"ORDL", "34"},
                                                                           {"REFL", "24"},
                                                                           {"FACL", ""},
                                                                           {"FACL", "XX"}}) {
    EXPECT_EQ(roles.count(role), 1u) << role.first << " " << role.second;
  }
  EXPECT_GT(second_rows, 0u);

  // A second run finds every table converted and changes no byte.
  const Snapshot after = Take(ctx_.dirs.data);
  ASSERT_TRUE(RunRows(Steps(105, 117))) << ctx_.error_text;
  ExpectSameFiles(after, Take(ctx_.dirs.data));
}

// dbup update from version 1.70 stops at a claim identifier step that
// fails in an archive, after earlier steps replaced tables in every folder;
// the data folder and every archive come back byte for byte.
TEST_F(ClaimIdentifiersRunTest, AFailedTranslationRestoresEveryFolderExactly) {
  struct Case {
    const char* what;
    const char* message;
  };
  const Case kCases[] = {
      {"claim number", "Update0117- Unexpected exception."},
      {"missing field", "Update0117- Unable to translate special field values."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Install(105);
    const std::string lines = Data(Archive("arch1500", "ARC2020") + "bslinesa.dbf");
    if (std::string(c.what) == "claim number") {
      // A claim number no integer holds, on a line with a supervising provider.
      Change(lines, 2, {{"CLAIM", "3000000000"}, {"LA_SUPR", "A12345"}});
    } else {
      // A line table that lacks its line numbers.
      const fixture::StructureHistory& history = fixture::StructureHistory::Host();
      fixture::TableStructure s;
      ASSERT_TRUE(history.AtLevel(*history.Find("bslinesa"), 105, &s));
      std::erase_if(s.fields, [](const fixture::FieldDef& f) { return f.name == "LINE"; });
      s.tags = {{"L_CLAIM", "STR(CLAIM,10)"}};
      for (const char* ext : {".dbf", ".dbt", ".mdx"})
        Env::Current()->DeleteFile(ReplaceExtension(lines, ext));
      ASSERT_TRUE(fixture::WriteTable(std::string(DirName(lines)), s, fixture::RowsRule{"bs", 2}, 3,
                                      11000, 7)
                      .ok());
    }
    const Snapshot before = Take(ctx_.dirs.data);
    int status = 0;
    const std::string out = Dbup("--version 1.70.0.100", &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    // The record identifier and name tables that Update0106 and Update0113
    // added stay: they are new and empty, and no rollback takes them back.
    Snapshot after = Take(ctx_.dirs.data);
    std::erase_if(after, [&](const auto& file) {
      const std::string base = file.first.substr(file.first.rfind('/') + 1);
      return before.count(file.first) == 0 &&
             (base.rfind("bcrec", 0) == 0 || base.rfind("bsrec", 0) == 0);
    });
    ExpectSameFiles(before, after);
  }
}

}  // namespace
}  // namespace dbup::update
