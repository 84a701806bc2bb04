// The folders a step visits, and the table file routines over them.
//
// A plain step visits the data directory alone: a list of one entry, the
// empty text. An archive-aware step visits entry 0 and every claim archive
// that holds its list table. The same relative entry names the mirrored
// folder below the work and backup folders.
//
// The list forms of the table file routines run the single-folder routine of
// table_files.h for each visited entry and, within it, for every table of the
// step in catalogue order; the first failure ends them, with the failed file
// operation's Status in *detail where one is given.
#pragma once

#include <string>
#include <vector>

#include "job/job_context.h"
#include "platform/status.h"
#include "update/catalogue.h"
#include "update/table_files.h"

namespace dbup::update {

struct DirectoryEntry {
  std::string folder;   // "" or "archub92/ARC2019/"
  bool marked = false;  // the step is needed in this folder
};

using DirectoryList = std::vector<DirectoryEntry>;

// The folder holding the step's empty new-structure tables.
std::string CloneFolderPath(const JobContext& ctx, const StepRow& row);

// Entry 0, and for the archive forms the archives holding row.list_table's
// .dbf; none marked. An archive root that cannot be read puts its failure
// in *listed (see ListArchiveFolders): the list may then lack folders the
// step needs, so a step fails on it.
DirectoryList BuildDirectoryList(const JobContext& ctx, const StepRow& row,
                                 Status* listed = nullptr);

// The list the rollback walks: BuildDirectoryList's folders, and also those
// whose live table is gone while the backup folder holds it (a step that
// failed between deleting the live files and putting the new ones in place).
DirectoryList BuildRollbackList(const JobContext& ctx, const StepRow& row,
                                Status* listed = nullptr);

enum class Visit { kAll, kMarked };

// What the delete routine handles: a plain step's file set; in an archive
// form .dbf, .dbt and .mdx, the memo wherever present.
TableFiles DeletableFilesOf(const StepRow& row, const char* table);

// Deletes every table of the step in base + entry for the visited entries.
bool DeleteTablesIn(const StepRow& row, const std::string& base, const DirectoryList& list,
                    Visit visit, bool backup_mode, BackedUpTables* backed_up,
                    Status* detail = nullptr);

// Copies (or moves) every table of the step from `from` + entry (or from
// `from` itself when same_source) to `to` + entry for the visited entries,
// creating each target folder first; durable copies only staged in `staged`
// when given (see CopyTableFiles).
bool CopyTablesIn(const StepRow& row, const std::string& from, const std::string& to,
                  const DirectoryList& list, Visit visit, bool same_source,
                  Status* detail = nullptr, Transfer how = Transfer::kCopy,
                  StagedCopies* staged = nullptr);

// The locate check: the .dbf and .mdx of every table of the step exist in
// data + entry for every entry of the list, marked or not; the first missing
// file in *detail when given.
bool TableFilesPresent(const JobContext& ctx, const StepRow& row, const DirectoryList& list,
                       Status* detail = nullptr);

}  // namespace dbup::update
