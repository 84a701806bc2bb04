#include "update/run_recovery.h"

#include <algorithm>

#include "job/installation.h"
#include "maintenance/index_leftovers.h"
#include "platform/path.h"
#include "update/step_folders.h"
#include "update/table_files.h"

namespace dbup::update {
namespace {

// Every file a table can have; the journal records those its copy has.
const std::span<const char* const> kTableExtensions = Extensions(FileSet::kDbfDbtMdx);

std::string BackupOf(const WorkingDirectories& dirs, const JournalTable& table, PreRunCopy copy) {
  const std::string dir = dirs.backup + table.folder;
  return copy == PreRunCopy::kOriginal ? OriginalFolderPath(dir) : dir;
}

bool SameContents(const std::string& path, const JournalFile& file) {
  uint64_t size = 0;
  uint32_t crc = 0;
  return Env::Current()->FileExists(path) && FileChecksum(path, &size, &crc).ok() &&
         size == file.size && crc == file.crc;
}

// Where the pre-run copy of each file of the table is now: the folder the
// journal names first, then the other one, as a later step of the run may
// have moved it into "original" since. Empty when neither holds it whole.
std::vector<std::string> FindPreRunCopy(const WorkingDirectories& dirs, const JournalTable& table) {
  const PreRunCopy other =
      table.copy == PreRunCopy::kBackup ? PreRunCopy::kOriginal : PreRunCopy::kBackup;
  std::vector<std::string> sources;
  for (const JournalFile& file : table.files) {
    std::string found;
    for (PreRunCopy copy : {table.copy, other}) {
      const std::string path = BackupOf(dirs, table, copy) + table.name + file.ext;
      if (SameContents(path, file)) {
        found = path;
        break;
      }
    }
    if (found.empty()) return {};
    sources.push_back(std::move(found));
  }
  return sources;
}

// The hint the journal keeps: a table whose copy a later step moved.
void RefreshCopyLocation(const WorkingDirectories& dirs, JournalTable* table) {
  Env* env = Env::Current();
  const std::string original = BackupOf(dirs, *table, PreRunCopy::kOriginal) + table->name;
  uint64_t size = 0;
  for (const JournalFile& file : table->files) {
    if (file.ext != ".dbf") continue;
    table->copy = env->GetFileSize(original + file.ext, &size).ok() && size == file.size
                      ? PreRunCopy::kOriginal
                      : PreRunCopy::kBackup;
  }
}

std::string TableLabel(const JournalTable& table) {
  return table.folder + table.name;
}

}  // namespace

Status JournalSwaps(const WorkingDirectories& dirs, const std::vector<SwapTarget>& targets,
                    RunJournal* journal) {
  Env* env = Env::Current();
  for (const SwapTarget& target : targets) {
    if (journal->Find(target.folder, target.name) != nullptr) continue;
    // Not yet replaced in this run: the backup folder holds the copy this
    // step has just taken of the live table, which is its pre-run state.
    JournalTable table{target.folder, target.name, PreRunCopy::kBackup, true, {}};
    const std::string backup = dirs.backup + target.folder + target.name;
    for (const char* ext : kTableExtensions) {
      if (!env->FileExists(backup + ext)) continue;
      JournalFile file{ext, 0, 0};
      Status s = FileChecksum(backup + ext, &file.size, &file.crc);
      if (!s.ok()) return s;
      table.files.push_back(std::move(file));
    }
    journal->tables().push_back(std::move(table));
  }
  // Only the backups of this step's tables can have moved to "original" since
  // the last write (in any folder of the step, marked or not): the step moves
  // a table's earlier backup there before taking its own.
  for (JournalTable& table : journal->tables()) {
    const bool steps_table = std::any_of(targets.begin(), targets.end(), [&](const SwapTarget& t) {
      return EqualsIgnoreCase(t.name, table.name);
    });
    if (steps_table) RefreshCopyLocation(dirs, &table);
  }
  return journal->Write(dirs.backup);
}

RestoreOutcome RestoreJournaledTables(const WorkingDirectories& dirs, const RunJournal& journal) {
  Env* env = Env::Current();
  // Every copy is checked before anything is written, so a journal that
  // cannot be acted on changes nothing.
  std::vector<std::vector<std::string>> sources;
  for (const JournalTable& table : journal.tables()) {
    if (!table.swap_begun) {
      sources.emplace_back();
      continue;
    }
    sources.push_back(FindPreRunCopy(dirs, table));
    if (sources.back().empty() && !table.files.empty()) {
      return {RestoreOutcome::Kind::kUnusable, TableLabel(table)};
    }
  }
  for (const JournalTable& table : journal.tables()) {
    for (const char* ext : kTableExtensions) {
      const std::string work = dirs.update + table.folder + table.name + ext;
      if (env->FileExists(work)) env->DeleteFile(work);
    }
  }
  RestoreOutcome outcome;
  for (size_t t = 0; t < journal.tables().size(); ++t) {
    const JournalTable& table = journal.tables()[t];
    for (size_t f = 0; f < sources[t].size(); ++f) {
      const std::string live = dirs.data + table.folder + table.name + table.files[f].ext;
      const std::string temp = live + kDurableTempSuffix;
      if (env->FileExists(temp)) env->DeleteFile(temp);
      if (SameContents(live, table.files[f])) continue;
      if (!CopyFileDurably(sources[t][f], live).ok() && outcome.detail.empty()) {
        outcome = {RestoreOutcome::Kind::kIncomplete, live};
      }
    }
  }
  return outcome;
}

bool FinishRollback(JobContext& ctx, const RunJournal& journal) {
  if (journal.empty()) return true;
  const RestoreOutcome outcome = RestoreJournaledTables(ctx.dirs, journal);
  if (outcome.kind == RestoreOutcome::Kind::kComplete && RunJournal::Remove(ctx.dirs.backup).ok()) {
    return true;
  }
  ctx.error_text += kRestoredByNextCall;
  return false;
}

bool InterruptedRunLeftAJournal(const JobContext& ctx) {
  return Env::Current()->FileExists(RunJournal::PathIn(ctx.dirs.backup));
}

bool RecoverInterruptedRun(JobContext& ctx) {
  const std::string path = RunJournal::PathIn(ctx.dirs.backup);
  // A journal write cut short leaves its temporary file and the journal as
  // it was before; only the latter counts.
  Env* env = Env::Current();
  if (env->FileExists(path + kDurableTempSuffix)) env->DeleteFile(path + kDurableTempSuffix);
  RunJournal journal;
  Status s = RunJournal::Read(ctx.dirs.backup, &journal);
  if (s.IsNotFound()) return true;
  const std::string prefix = "Unable to recover an interrupted update: ";
  if (!s.ok()) {
    ctx.error_text = prefix + "its journal " + path + " cannot be used (" + s.ToString() +
                     "); no table was restored.";
    return false;
  }
  const RestoreOutcome outcome = RestoreJournaledTables(ctx.dirs, journal);
  switch (outcome.kind) {
    case RestoreOutcome::Kind::kUnusable:
      ctx.error_text = prefix + "the backup of table " + outcome.detail +
                       " from before the update is missing or damaged; no table was restored.";
      return false;
    case RestoreOutcome::Kind::kIncomplete:
      ctx.error_text = prefix + "the table file " + outcome.detail + " could not be restored." +
                       kRestoredByNextCall;
      return false;
    case RestoreOutcome::Kind::kComplete:
      break;
  }
  s = RunJournal::Remove(ctx.dirs.backup);
  if (!s.ok()) {
    ctx.error_text = prefix + "its journal " + path + " cannot be removed (" + s.ToString() + ").";
    return false;
  }
  return true;
}

bool LockRun(JobContext& ctx, std::unique_ptr<FileLock>* lock) {
  const std::string path = ctx.dirs.update + kRunLockFileName;
  Status s = Env::Current()->LockFile(path, lock);
  if (s.IsBusy()) {
    ctx.error_text =
        "Another update or reindex of these tables is running; try again when it has finished.";
    return false;
  }
  if (!s.ok()) {
    ctx.error_text = "Unable to create the lock file " + path + " (" + s.ToString() + ").";
    return false;
  }
  return true;
}

bool BeginGuardedRun(JobContext& ctx, std::unique_ptr<FileLock>* lock) {
  if (!LockRun(ctx, lock) || !RecoverInterruptedRun(ctx)) return false;
  // An index rebuild cut off before its rename leaves its new file beside
  // the table; no run is using it now that the lock is held.
  maintenance::RemoveIndexLeftovers(ctx.dirs.data);
  return true;
}

namespace {

uint64_t TableSize(const std::string& dir, const char* name) {
  uint64_t total = 0;
  for (const char* ext : kTableExtensions) {
    uint64_t size = 0;
    if (Env::Current()->GetFileSize(dir + name + ext, &size).ok()) total += size;
  }
  return total;
}

bool EnoughSpace(JobContext& ctx, const std::string& dir, uint64_t needed) {
  uint64_t free = 0;
  // A volume that cannot say is not held against the run.
  if (needed == 0 || !Env::Current()->GetFreeSpace(dir, &free).ok() || free >= needed) return true;
  ctx.error_text = "Not enough disk space to update the tables: " + std::to_string(needed) +
                   " bytes are needed on the drive of " + dir + ", " + std::to_string(free) +
                   " are free.";
  return false;
}

}  // namespace

bool CheckFreeSpace(JobContext& ctx, int structure_level) {
  uint64_t largest_step = 0;
  uint64_t largest_table = 0;
  for (const StepRow& row : Catalogue()) {
    if (row.number < structure_level || row.form == Form::kAddIfMissing) continue;
    const std::string clone = CloneFolderPath(ctx, row);
    uint64_t step = 0;
    for (const DirectoryEntry& entry : BuildDirectoryList(ctx, row)) {
      for (size_t t = 0; t < row.table_count(); ++t) {
        const uint64_t live = TableSize(ctx.dirs.data + entry.folder, row.tables[t]);
        // The backup copy, and the work copy: the clone filled with as much.
        step += 2 * live + TableSize(clone, row.tables[t]);
        largest_table = std::max(largest_table, live);
      }
    }
    largest_step = std::max(largest_step, step);
  }
  return EnoughSpace(ctx, ctx.dirs.backup, largest_step) &&
         EnoughSpace(ctx, ctx.dirs.data, largest_table);
}

}  // namespace dbup::update
