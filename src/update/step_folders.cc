/*
 * Builds the folder lists a step walks and runs the single-folder table file routines over them.
 * Both builders start with entry 0, the empty folder text, and return it alone for a plain step;
 * archive forms append archive folders, all unmarked, so a later marking pass decides which ones
 * kMarked visits. The delete and copy loops go through every table per visited entry and stop at
 * the first false, leaving later folders untouched.
 */
#include "update/step_folders.h"

#include "job/archive_folders.h"
#include "job/installation.h"
#include "platform/env.h"
#include "platform/path.h"

namespace dbup::update {
namespace {

// An archive-form delete covers these three whatever the row's file set; DeleteTableFiles deletes
// only the ones present.
constexpr const char* kDeletableExtensions[] = {".dbf", ".dbt", ".mdx"};

bool Visited(const DirectoryEntry& entry, Visit visit) {
  return visit == Visit::kAll || entry.marked;
}

// A row without its own list table finds its archives by its main table's .dbf.
const char* ListTable(const StepRow& row) {
  return row.list_table != nullptr ? row.list_table : row.main_table();
}

}  // namespace

std::string CloneFolderPath(const JobContext& ctx, const StepRow& row) {
  return dbup::CloneFolderPath(ctx.dirs.server, row.clone_folder);
}

DirectoryList BuildDirectoryList(const JobContext& ctx, const StepRow& row, Status* listed) {
  DirectoryList list{DirectoryEntry{}};
  if (listed != nullptr) *listed = Status::OK();
  if (row.form == Form::kPlain) return list;
  for (std::string& folder :
       ListArchiveDirectories(ctx.dirs.data, std::string(ListTable(row)) + ".dbf", listed)) {
    list.push_back(DirectoryEntry{std::move(folder), false});
  }
  return list;
}

DirectoryList BuildRollbackList(const JobContext& ctx, const StepRow& row, Status* listed) {
  DirectoryList list{DirectoryEntry{}};
  if (listed != nullptr) *listed = Status::OK();
  if (row.form == Form::kPlain) return list;
  Env* env = Env::Current();
  const std::string list_dbf = std::string(ListTable(row)) + ".dbf";
  const std::string main = std::string(row.main_table()) + ".dbf";
  for (const std::string& folder : ListArchiveFolders(ctx.dirs.data, listed)) {
    const std::string backup = ctx.dirs.backup + folder;
    // This bool is local to the loop body; the Status pointer of the same name was already passed
    // to ListArchiveFolders.
    const bool listed = env->FileExists(ctx.dirs.data + folder + list_dbf);
    // Catches a step cut off after deleting a live table, such as data F/main.dbf gone while
    // backup F/main.dbf or its original copy exists.
    const bool lost =
        !env->FileExists(ctx.dirs.data + folder + main) &&
        (env->FileExists(backup + main) || env->FileExists(OriginalFolderPath(backup) + main));
    if (listed || lost) list.push_back(DirectoryEntry{folder, false});
  }
  return list;
}

TableFiles DeletableFilesOf(const StepRow& row, const char* table) {
  if (row.form == Form::kPlain) return FilesOf(row, table);
  return TableFiles{table, kDeletableExtensions, true};
}

bool DeleteTablesIn(const StepRow& row, const std::string& base, const DirectoryList& list,
                    Visit visit, bool backup_mode, BackedUpTables* backed_up, Status* detail) {
  for (const DirectoryEntry& entry : list) {
    if (!Visited(entry, visit)) continue;
    for (size_t t = 0; t < row.table_count(); ++t) {
      if (!DeleteTableFiles(DeletableFilesOf(row, row.tables[t]), base + entry.folder, backup_mode,
                            backed_up, detail)) {
        return false;
      }
    }
  }
  return true;
}

bool CopyTablesIn(const StepRow& row, const std::string& from, const std::string& to,
                  const DirectoryList& list, Visit visit, bool same_source, Status* detail,
                  Transfer how, StagedCopies* staged) {
  for (const DirectoryEntry& entry : list) {
    if (!Visited(entry, visit)) continue;
    // A folder that cannot be made shows up as the failed copy into it.
    CreateDirectoryPath(to + entry.folder);
    // With same_source one folder, the clone folder, feeds every entry's target.
    const std::string source = same_source ? from : from + entry.folder;
    for (size_t t = 0; t < row.table_count(); ++t) {
      // Copies use the row's own file set in every form, unlike the delete.
      if (!CopyTableFiles(FilesOf(row, row.tables[t]), source, to + entry.folder, detail, how,
                          staged)) {
        return false;
      }
    }
  }
  return true;
}

bool TableFilesPresent(const JobContext& ctx, const StepRow& row, const DirectoryList& list,
                       Status* detail) {
  Env* env = Env::Current();
  // Marks are ignored: every listed folder must hold the files.
  for (const DirectoryEntry& entry : list) {
    for (size_t t = 0; t < row.table_count(); ++t) {
      const std::string base = ctx.dirs.data + entry.folder + row.tables[t];
      // A memo is never required, so a table without one passes.
      for (const char* ext : {".dbf", ".mdx"}) {
        if (env->FileExists(base + ext)) continue;
        if (detail != nullptr) *detail = Status::NotFound(base + ext + ": no such file");
        return false;
      }
    }
  }
  return true;
}

}  // namespace dbup::update
