/*
 * Runs one archive step over the data folders a step row lists: it marks the folders that need the
 * step, rebuilds each table in the update directory from its clone, fills it with the common
 * fields of a fresh backup of the live table, and copies the result back into the data directory.
 * AddMissingTables copies tables absent from a data folder out of the clone, and
 * RollbackArchiveStep copies backed-up tables back into the data folders. The backup is made
 * before any live table is deleted.
 */
#include "update/archive_step.h"

#include <chrono>
#include <stdexcept>

#include "convert/common_fields.h"
#include "platform/env.h"
#include "platform/path.h"
#include "update/archive_directories.h"
#include "update/step_messages.h"
#include "update/step_test.h"
#include "update/table_step.h"

namespace dbup::update {
namespace {

// Marks the folders the step is needed in; true when any is marked.
bool MarkFolders(JobContext& ctx, const StepRow& row, DirectoryList& list) {
  const std::string& data = ctx.dirs.data;
  if (row.form == Form::kAllFolders || row.test_on_data_dir_only) {
    // Every folder gets the data directory's answer.
    const bool needed = StepNeeded(ctx, row, data);
    for (DirectoryEntry& entry : list) entry.marked = needed;
    return needed;
  }
  // Each folder is tested on its own path under the data directory; any stays true once one folder
  // needs the step.
  bool any = false;
  for (DirectoryEntry& entry : list) {
    entry.marked = StepNeeded(ctx, row, data + entry.folder);
    any = any || entry.marked;
  }
  return any;
}

}  // namespace

bool RunArchiveStep(JobContext& ctx, const StepRow& row, BackedUpTables& backed_up, bool& flag) {
  flag = false;
  const WorkingDirectories& dirs = ctx.dirs;
  DirectoryList list = BuildDirectoryList(ctx, row);
  // No marked folder means the step is not needed: success, with flag left false.
  if (!MarkFolders(ctx, row, list)) return true;
  if (row.locate_check && !TableFilesPresent(ctx, row, list)) return Fail(ctx, row, kLocate);
  const auto started = std::chrono::steady_clock::now();

  // Leftovers in the update directory are cleared in every listed folder, marked or not, before
  // the clone is copied in.
  if (!DeleteTablesIn(row, dirs.update, list, Visit::kAll, false, nullptr)) {
    return Fail(ctx, row, kDeletePrevious);
  }
  if (!CopyTablesIn(row, CloneFolderPath(ctx, row), dirs.update, list, Visit::kMarked, true)) {
    return Fail(ctx, row, kCopyClone);
  }
  // The old backup is cleared before the live tables are copied over it, so the backup holds only
  // this run's tables.
  if (!DeleteTablesIn(row, dirs.backup, list, Visit::kAll, true, &backed_up)) {
    return Fail(ctx, row, kDeleteBackup);
  }
  if (!CopyTablesIn(row, dirs.data, dirs.backup, list, Visit::kMarked, false)) {
    return Fail(ctx, row, kBackup);
  }
  // Only the first table's count adds to records: 120 and 80 rows for table 0 in two folders plus
  // 300 for table 1 give 200.
  long records = 0;
  for (const DirectoryEntry& entry : list) {
    if (!entry.marked) continue;
    for (size_t t = 0; t < row.table_count(); ++t) {
      long copied = 0;
      if (!convert::CopyCommonFields(ctx.session, dirs.backup + entry.folder,
                                     dirs.update + entry.folder, row.tables[t], &copied)) {
        return Fail(ctx, row, kCommonCopy);
      }
      if (t == 0) records += copied;
    }
  }
  // Set after every common-field copy succeeded and before the data directory is touched, so a
  // failure from here on returns with flag true.
  flag = true;
  if (row.translate != nullptr) {
    for (const DirectoryEntry& entry : list) {
      if (entry.marked &&
          !row.translate(ctx.session, dirs.backup + entry.folder, dirs.update + entry.folder)) {
        return Fail(ctx, row, kTranslate);
      }
    }
  }
  if (!DeleteTablesIn(row, dirs.data, list, Visit::kMarked, false, nullptr)) {
    return Fail(ctx, row, kDeleteLive);
  }
  if (!CopyTablesIn(row, dirs.update, dirs.data, list, Visit::kMarked, false)) {
    return Fail(ctx, row, kCopyBack);
  }
  // A failed cleanup is ignored, since the data directory already holds the new tables.
  DeleteTablesIn(row, dirs.update, list, Visit::kAll, false, nullptr);

  if (ctx.on_step) {
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    size_t folders = 0;
    for (const DirectoryEntry& entry : list) folders += entry.marked ? 1 : 0;
    std::string tables = TableList(row);
    // The folder count is added to the table list only when more than one folder was converted.
    if (folders > 1) tables += " in " + std::to_string(folders) + " folders";
    ctx.on_step(StepProgress{StepName(row.number), tables, records, took.count()});
  }
  return true;
}

bool AddMissingTables(JobContext& ctx, const StepRow& row) {
  Env* env = Env::Current();
  const std::string clone = CloneFolderPath(ctx, row);
  for (const DirectoryEntry& entry : BuildDirectoryList(ctx, row)) {
    const std::string folder = ctx.dirs.data + entry.folder;
    // The folder is created if needed, and only tables whose .dbf is missing are copied from the
    // clone.
    EnsureDirectory(folder);
    for (size_t t = 0; t < row.table_count(); ++t) {
      const std::string dbf = folder + row.tables[t] + ".dbf";
      if (env->FileExists(dbf)) continue;
      if (!CopyTableFiles(FilesOf(row, row.tables[t]), clone, folder)) {
        // A .dbf without its index would be left alone by every later run
        // and the host could not open it: take back what was copied.
        env->DeleteFile(dbf);
        return Fail(ctx, row, kCopyBack);
      }
    }
  }
  return true;
}

void RollbackArchiveStep(JobContext& ctx, const StepRow& row) {
  Env* env = Env::Current();
  for (const DirectoryEntry& entry : BuildRollbackList(ctx, row)) {
    const std::string backup = ctx.dirs.backup + entry.folder;
    const std::string original = backup + kOriginalFolder + kPathSeparator;
    for (size_t t = 0; t < row.table_count(); ++t) {
      const std::string base = row.tables[t];
      // A copy under the backup's original subfolder is preferred to the one in the backup folder
      // itself.
      const std::string& source = env->FileExists(original + base + ".dbf") ? original : backup;
      // A missing backup is skipped unless the row asks to stop there; then the copy is tried
      // anyway, and if it fails the whole rollback ends.
      if (!row.rollback_stops_at_missing_backup && !env->FileExists(source + base + ".dbf")) {
        continue;
      }
      if (!CopyTableFiles(FilesOf(row, row.tables[t]), source, ctx.dirs.data + entry.folder)) {
        return;
      }
    }
  }
}

}  // namespace dbup::update
