// Whole update runs over installations with claim archives: every
// archive-aware step converts every folder that needs it and keeps every
// record, a second run changes nothing, and a failure anywhere, also in the
// middle of a folder loop, puts every folder back byte for byte.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <utility>

#include "archive_support.h"
#include "platform/env.h"
#include "platform/path.h"
#include "support/fault_env.h"
#include "update/chain.h"
#include "update/step_folders.h"
#include "update/step_needed.h"

namespace dbup::update {
namespace {

using ArchiveRunTest = ArchiveTest;

TEST_F(ArchiveRunTest, FromLevel170EveryArchiveIsConvertedAndKeepsItsRecords) {
  Install(170, {"arch1500/ARC2019"});
  // Every folder and table an archive-aware step of the run replaces.
  std::set<std::pair<std::string, std::string>> tables;
  for (const StepRow& row : Catalogue()) {
    if (row.number < 170 || row.form == Form::kPlain || row.form == Form::kAddIfMissing) continue;
    for (const DirectoryEntry& entry : BuildDirectoryList(ctx_, row)) {
      for (size_t t = 0; t < row.table_count(); ++t) tables.insert({entry.folder, row.tables[t]});
    }
  }
  ASSERT_GE(tables.size(), 30u);
  std::map<std::pair<std::string, std::string>, std::vector<nlohmann::json>> before;
  for (const auto& [folder, table] : tables)
    before[{folder, table}] = DumpLive(Data(folder + table + ".dbf"));
  const Snapshot untouched_archive = Take(Data(Archive("arch1500", "ARC2019")));

  ASSERT_TRUE(RunUpdateChain(ctx_, 170)) << ctx_.error_text;

  for (const auto& [folder, table] : tables) {
    SCOPED_TRACE(folder + table);
    const std::string dbf = Data(folder + table + ".dbf");
    ExpectSameRecords(before[{folder, table}], DumpLive(dbf), folder + table);
    int status = 0;
    const std::string findings = Dbftool("check '" + dbf + "'", &status);
    EXPECT_EQ(status, 0) << findings;
  }
  for (const StepRow& row : Catalogue()) {
    if (row.number < 170 || row.form != Form::kMarked) continue;
    for (const DirectoryEntry& entry : BuildDirectoryList(ctx_, row)) {
      EXPECT_FALSE(StepNeeded(ctx_, row, Data(entry.folder)))
          << StepName(row.number) << " " << entry.folder;
    }
  }
  // The archive converted before the run is only touched by the one step
  // that follows the data directory's table.
  const Snapshot converted = Take(Data(Archive("arch1500", "ARC2019")));
  for (const auto& [path, bytes] : untouched_archive) {
    if (path.rfind("bsrecnm.", 0) != 0) {
      EXPECT_TRUE(converted.at(path) == bytes) << path;
    }
  }

  // A second run finds every table converted and changes no byte.
  const Snapshot after = Take(ctx_.dirs.data);
  ASSERT_TRUE(RunUpdateChain(ctx_, 170)) << ctx_.error_text;
  ExpectSameFiles(after, Take(ctx_.dirs.data));
}

// How a case fails its one file: every open of it (an unreadable file), or
// its first rename onto it (the swap puts a filled table in place), or its
// nth deletion, close, or listing of it (an archive root).
enum class Op { kOpen, kRenameTo, kDelete, kClose, kList };

struct FailureCase {
  Op op;
  const char* base;  // "data", "backup" or "update"
  const char* root;
  const char* archive;  // "" for the root itself, or a file of base
  const char* file;
  const char* message;
  int nth = 1;
};

TEST_F(ArchiveRunTest, AFailureInAFolderLoopRestoresEveryFolderExactly) {
  using enum Op;
  const FailureCase kCases[] = {
      // An archive's backup unreadable while its records are copied.
      {kOpen, "backup", "arch1500", "ARC2020", "bscpymnt.dbf",
       "Update0185- Unable to perform common field copy."},
      // The second archive's live table cannot be backed up.
      {kOpen, "data", "archub92", "ARC2020", "bclines.mdx",
       "Update0182- Unable to backup table files prior to update."},
      // After the flag: a live table that cannot be removed, and a new one
      // that cannot be put in place.
      // An earlier folder's live table is gone by then: it is put back too.
      {kDelete, "data", "archub92", "ARC2020", "bcclaim.dbf",
       "Update0181- Unable to delete original table files."},
      {kRenameTo, "data", "arch1500", "ARC2019", "bsclaim.dbf",
       "Update0196- Unable to copy updated files to data directory."},
      // The work table's index, closed before the appends, and the filled
      // table itself: a close that fails loses what it had to store.
      {kClose, "update", "", "", "bsrspns.mdx", "Update0178- Unable to perform common field copy."},
      {kClose, "update", "", "", "bsrspns.dbf", "Update0178- Unable to perform common field copy."},
      // An archive root that cannot be read, at the sixth step that lists
      // the archives (Update0170 to 0173, 0177, 0178): the archives left
      // out of the list would keep the old structure.
      {kList, "data", "arch1500", "", "",
       "Update0178- Unable to locate table files in data directory.", 6},
  };
  for (const FailureCase& c : kCases) {
    SCOPED_TRACE(c.message);
    Install(170);
    const Snapshot before = Take(ctx_.dirs.data);
    const std::string base = std::string(c.base) == "data"     ? ctx_.dirs.data
                             : std::string(c.base) == "backup" ? ctx_.dirs.backup
                                                               : ctx_.dirs.update;
    const std::string path =
        base + (*c.archive == '\0' ? std::string(c.root) : Archive(c.root, c.archive)) + c.file;
    testing::FaultEnv env;
    if (c.op == kOpen) env.FailAlways(testing::FaultOp::kOpen, path);
    if (c.op == kRenameTo) env.FailNth(testing::FaultOp::kRename, path, c.nth);
    if (c.op == kDelete) env.FailNth(testing::FaultOp::kDelete, path, c.nth);
    if (c.op == kClose) env.FailNth(testing::FaultOp::kClose, path, c.nth);
    if (c.op == kList) env.FailNth(testing::FaultOp::kListDirectory, path, c.nth);
    {
      ScopedEnv scoped(&env);
      EXPECT_FALSE(RunUpdateChain(ctx_, 170));
    }
    EXPECT_TRUE(env.fired());
    EXPECT_EQ(ctx_.error_text, c.message);
    ExpectSameFiles(before, Take(ctx_.dirs.data));
  }
}

// Stand-ins for a translation routine: they record the folders they are
// given, then fail or throw.
std::vector<std::pair<std::string, std::string>> g_translation_calls;

bool FailingTranslation(Code4*, const std::string& old_dir, const std::string& new_dir) {
  g_translation_calls.emplace_back(old_dir, new_dir);
  return false;
}

bool ThrowingTranslation(Code4*, const std::string& old_dir, const std::string& new_dir) {
  g_translation_calls.emplace_back(old_dir, new_dir);
  throw std::runtime_error("translation broke");
}

TEST_F(ArchiveRunTest, AFailingTranslationRollsEveryTableBackExactly) {
  struct Case {
    int level;
    std::vector<int> steps;  // the last one gets the stand-in translation
    convert::TranslationFunction translate;
    const char* message;
  };
  const Case kCases[] = {
      // Plain: after a first step replaced the same table in the same run.
      {91, {92, 104}, FailingTranslation, "Update0104- Unable to translate special field values."},
      {91, {92, 104}, ThrowingTranslation, "Update0104- Unexpected exception."},
      // Marked form over the data directory and two archives.
      {182, {182}, FailingTranslation, "Update0182- Unable to translate special field values."},
      {182, {182}, ThrowingTranslation, "Update0182- Unexpected exception."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    Install(c.level);
    const Snapshot before = Take(ctx_.dirs.data);
    std::vector<StepRow> rows;
    for (int step : c.steps) rows.push_back(*FindStep(step));
    rows.back().translation = "stand-in";
    rows.back().translate = c.translate;
    std::vector<const StepRow*> pointers;
    for (const StepRow& row : rows) pointers.push_back(&row);
    g_translation_calls.clear();

    EXPECT_FALSE(RunRows(pointers));
    EXPECT_EQ(ctx_.error_text, c.message);
    ExpectSameFiles(before, Take(ctx_.dirs.data));
    // The first folder only: the first failure ends the loop. A plain step's
    // translation reads the live table, an archive form's the backup.
    ASSERT_EQ(g_translation_calls.size(), 1u);
    const std::string old_dir =
        rows.back().form == Form::kPlain ? ctx_.dirs.data : ctx_.dirs.backup;
    EXPECT_EQ(g_translation_calls[0], std::make_pair(old_dir, ctx_.dirs.update));
  }
}

}  // namespace
}  // namespace dbup::update
