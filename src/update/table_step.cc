#include "update/table_step.h"

#include <chrono>
#include <exception>
#include <string>

#include "convert/common_fields.h"
#include "engine/guards.h"
#include "platform/env.h"
#include "platform/path.h"
#include "update/run_recovery.h"
#include "update/step_messages.h"
#include "update/step_needed.h"

namespace dbup::update {

bool MarkFolders(JobContext& ctx, const StepRow& row, DirectoryList& list) {
  const std::string& data = ctx.dirs.data;
  if (row.form == Form::kAllFolders || row.test_on_data_dir_only) {
    // Every folder gets the data directory's answer.
    const bool needed = StepNeeded(ctx, row, data);
    for (DirectoryEntry& entry : list) entry.marked = needed;
    return needed;
  }
  bool any = false;
  for (DirectoryEntry& entry : list) {
    entry.marked = StepNeeded(ctx, row, data + entry.folder);
    any = any || entry.marked;
  }
  return any;
}

namespace {

// The folder a translation reads the old tables from. A plain step's live
// table still stands in the data directory when its translation runs; an
// archive form reads each folder's backup.
std::string TranslationSource(const JobContext& ctx, const StepRow& row,
                              const DirectoryEntry& entry) {
  return row.form == Form::kPlain ? ctx.dirs.data : ctx.dirs.backup + entry.folder;
}

// Enters every table the step is about to replace into the run's journal,
// on disk before the first live file changes.
bool JournalMarkedTables(JobContext& ctx, const StepRow& row, const DirectoryList& list,
                         BackedUpTables& backed_up) {
  std::vector<SwapTarget> swaps;
  for (const DirectoryEntry& entry : list) {
    if (!entry.marked) continue;
    for (size_t t = 0; t < row.table_count(); ++t) swaps.push_back({entry.folder, row.tables[t]});
  }
  ctx.error_detail = JournalSwaps(ctx.dirs, swaps, &backed_up.journal());
  return ctx.error_detail.ok();
}

void ReportProgress(JobContext& ctx, const StepRow& row, const DirectoryList& list, long records,
                    std::chrono::steady_clock::time_point started) {
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  int folders = 0;
  for (const DirectoryEntry& entry : list) folders += entry.marked ? 1 : 0;
  std::string tables = TableList(row);
  if (folders > 1) tables += " in " + std::to_string(folders) + " folders";
  const int replaced = folders * static_cast<int>(row.table_count());
  ctx.summary.replaced.push_back(
      StepProgress{StepName(row.number), tables, replaced, records, took.count()});
  if (ctx.on_step) ctx.on_step(ctx.summary.replaced.back());
}

// A failure inside the engine (the common field copy, a translation): its
// cause as the engine recorded it, with the files it was working on.
bool FailInEngine(JobContext& ctx, const StepRow& row, const char* text, const std::string& what) {
  ctx.error_detail = engine::EngineFailure(ctx.session, what);
  return Fail(ctx, row, text);
}

// The operations after the test and the locate check, over the marked
// folders: every folder and table is filled before the flag is set and
// before any live file is deleted, so a failure up to then leaves every live
// table as it was.
//
// The work copies' index rebuilds are not flushed (WorkFolderScope): until
// the run flushes every table it swapped in, its journal puts back each
// table's pre-run copy after a crash, and the next run clears the work
// folder.
bool ReplaceTables(JobContext& ctx, const StepRow& row, const DirectoryList& list,
                   BackedUpTables& backed_up, bool& flag) {
  const auto started = std::chrono::steady_clock::now();
  const WorkingDirectories& dirs = ctx.dirs;
  Status* detail = &ctx.error_detail;

  if (!DeleteTablesIn(row, dirs.update, list, Visit::kAll, false, nullptr, detail)) {
    return Fail(ctx, row, kDeletePrevious);
  }
  if (!CopyTablesIn(row, CloneFolderPath(ctx, row), dirs.update, list, Visit::kMarked, true, detail,
                    Transfer::kWorkCopy)) {
    return Fail(ctx, row, kCopyClone);
  }
  if (!DeleteTablesIn(row, dirs.backup, list, Visit::kAll, true, &backed_up, detail)) {
    return Fail(ctx, row, kDeleteBackup);
  }
  {
    // Flushed together: a folder is flushed once for all of its copies.
    StagedCopies backups;
    // A table an earlier step of the run replaced has its pre-run copy kept
    // (in "original" by now) and checksummed in the journal, which restores
    // from that alone after a crash: this step's copy only feeds the refill.
    for (const DirectoryEntry& entry : list) {
      if (!entry.marked) continue;
      for (size_t t = 0; t < row.table_count(); ++t) {
        if (backed_up.journal().Find(entry.folder, row.tables[t]) != nullptr) {
          backups.LeaveUnflushed(dirs.backup + entry.folder, row.tables[t]);
        }
      }
    }
    if (!CopyTablesIn(row, dirs.data, dirs.backup, list, Visit::kMarked, false, detail,
                      Transfer::kCopy, &backups)) {
      return Fail(ctx, row, kBackup);
    }
    if (Status s = backups.Commit(); !s.ok()) {
      *detail = s;
      return Fail(ctx, row, kBackup);
    }
  }
  long records = 0;
  engine::TakeLastFailure(ctx.session);  // earlier ones, such as a test's missing field
  for (const DirectoryEntry& entry : list) {
    if (!entry.marked) continue;
    for (size_t t = 0; t < row.table_count(); ++t) {
      long copied = 0;
      const std::string from = dirs.backup + entry.folder;
      const std::string to = dirs.update + entry.folder;
      // An index the translation rebuilds anyway need not be built twice.
      const bool rebuild = t == 0 || !row.translation_rebuilds_indexes;
      const engine::WorkFolderScope work(ctx.session, to);
      if (!convert::CopyCommonFields(ctx.session, from, to, row.tables[t], &copied, rebuild)) {
        return FailInEngine(ctx, row, kCommonCopy,
                            "copy the records of " + from + row.tables[t] + ".dbf into " + to +
                                row.tables[t] + ".dbf");
      }
      if (t == 0) records += copied;
    }
  }
  flag = true;
  if (row.translate != nullptr) {
    for (const DirectoryEntry& entry : list) {
      const std::string to = dirs.update + entry.folder;
      const engine::WorkFolderScope work(ctx.session, to);
      if (entry.marked && !row.translate(ctx.session, TranslationSource(ctx, row, entry), to)) {
        return FailInEngine(ctx, row, kTranslate,
                            std::string(row.translation ? row.translation : "translation") +
                                " of the tables in " + to);
      }
    }
  }
  if (!JournalMarkedTables(ctx, row, list, backed_up)) return Fail(ctx, row, kJournal);
  if (!DeleteTablesIn(row, dirs.data, list, Visit::kMarked, false, nullptr, detail)) {
    return Fail(ctx, row, kDeleteLive);
  }
  // The filled tables are not needed in the work folder again: on one volume
  // they are renamed into place, which moves no bytes. The journal covers
  // them until the run flushes them at its end.
  for (const DirectoryEntry& entry : list) {
    if (!entry.marked) continue;
    for (size_t t = 0; t < row.table_count(); ++t) {
      const TableFiles files = FilesOf(row, row.tables[t]);
      for (const char* ext : files.extensions) {
        backed_up.SwappedIn(dirs.data + entry.folder + files.base + ext);
      }
    }
  }
  if (!CopyTablesIn(row, dirs.update, dirs.data, list, Visit::kMarked, false, detail,
                    Transfer::kMove)) {
    return Fail(ctx, row, kCopyBack);
  }
  DeleteTablesIn(row, dirs.update, list, Visit::kAll, false, nullptr);
  ReportProgress(ctx, row, list, records, started);
  return true;
}

// Copies each new table of the step from its clone folder into the data
// directory and every archive holding the claim table, wherever its .dbf is
// absent. Replaces nothing and never sets a flag: what it added stays when
// the run is rolled back.
bool AddMissingTables(JobContext& ctx, const StepRow& row) {
  Env* env = Env::Current();
  const std::string clone = CloneFolderPath(ctx, row);
  const DirectoryList list = BuildDirectoryList(ctx, row, &ctx.error_detail);
  if (!ctx.error_detail.ok()) return Fail(ctx, row, kCopyBack);
  for (const DirectoryEntry& entry : list) {
    const std::string folder = ctx.dirs.data + entry.folder;
    CreateDirectoryPath(folder);
    for (size_t t = 0; t < row.table_count(); ++t) {
      const std::string dbf = folder + row.tables[t] + ".dbf";
      if (env->FileExists(dbf)) continue;
      // The .dbf last: it is what marks the table present, so a crash in
      // between leaves an index alone, which the next run overwrites.
      static constexpr const char* kIndexFirst[] = {".mdx", ".dbf"};
      if (!CopyTableFiles(TableFiles{row.tables[t], kIndexFirst}, clone, folder,
                          &ctx.error_detail)) {
        // A .dbf without its index would be left alone by every later run
        // and the host could not open it: take back what was copied.
        env->DeleteFile(dbf);
        return Fail(ctx, row, kCopyBack);
      }
    }
  }
  return true;
}

bool RunStepBody(JobContext& ctx, const StepRow& row, BackedUpTables& backed_up, bool& flag) {
  if (!StepIsRunnable(row)) {
    // Forms and translations this build lacks: harmless while there is
    // nothing to do, a clear failure (before any file is touched) otherwise.
    if (!StepFindsWork(ctx, row)) return true;
    ctx.error_detail = Status::NotSupported("this build cannot carry out " + StepName(row.number));
    return Fail(ctx, row, kUnexpected);
  }
  if (row.form == Form::kAddIfMissing) return AddMissingTables(ctx, row);
  DirectoryList list = BuildDirectoryList(ctx, row, &ctx.error_detail);
  // Archives left out of the list would stay in the old structure while the
  // run reports success.
  if (!ctx.error_detail.ok()) return Fail(ctx, row, kLocate);
  if (!MarkFolders(ctx, row, list)) return true;
  if (row.locate_check && !TableFilesPresent(ctx, row, list, &ctx.error_detail)) {
    return Fail(ctx, row, kLocate);
  }
  return ReplaceTables(ctx, row, list, backed_up, flag);
}

}  // namespace

bool RunStep(JobContext& ctx, const StepRow& row, BackedUpTables& backed_up, bool& flag) {
  flag = false;
  ctx.error_detail = Status();
  ++ctx.summary.steps_run;
  try {
    return RunStepBody(ctx, row, backed_up, flag);
  } catch (const std::exception& e) {
    ctx.error_detail = Status::IOError(std::string("exception: ") + e.what());
    return Fail(ctx, row, kUnexpected);
  } catch (...) {
    // Also from a translation or the engine: the flag keeps its value, so
    // what was changed after it was set is rolled back.
    return Fail(ctx, row, kUnexpected);
  }
}

bool RollbackStep(JobContext& ctx, const StepRow& row) {
  // Every step puts back every file it can: a copy that fails (a full disk,
  // a file held open) stops neither the other files nor the other tables and
  // folders, and the run's journal finishes what is left. A folder without a
  // backup has nothing to put back.
  Status listed;
  bool complete = true;
  try {
    const DirectoryList list = BuildRollbackList(ctx, row, &listed);
    complete = listed.ok();
    for (const DirectoryEntry& entry : list) {
      for (size_t t = 0; t < row.table_count(); ++t) {
        complete = RestoreTableFiles(FilesOf(row, row.tables[t]), ctx.dirs.backup + entry.folder,
                                     ctx.dirs.data + entry.folder) &&
                   complete;
      }
    }
  } catch (...) {
    // A rollback reports nothing; the step's own message stays.
    return false;
  }
  return complete;
}

bool StepFindsWork(JobContext& ctx, const StepRow& row) {
  Status listed;
  DirectoryList list = BuildDirectoryList(ctx, row, &listed);
  if (!listed.ok()) return true;  // cannot be judged: the step will fail on it
  if (row.form != Form::kAddIfMissing) return MarkFolders(ctx, row, list);
  for (const DirectoryEntry& entry : list) {
    for (size_t t = 0; t < row.table_count(); ++t) {
      if (!Env::Current()->FileExists(ctx.dirs.data + entry.folder + row.tables[t] + ".dbf")) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace dbup::update
