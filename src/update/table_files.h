// The file operations of a table replacement: deleting a table's files from
// a folder (with the backup rules that keep a run's first copy of a table in
// the folder "original"), copying them between folders, and putting a backup
// back. All of them go through Env::Current().
#pragma once

#include <set>
#include <span>
#include <string>
#include <vector>

#include "job/installation.h"
#include "platform/status.h"
#include "update/catalogue.h"
#include "update/run_journal.h"

namespace dbup::update {

// The tables backed up so far in one run, by backup folder and base name,
// the run's journal of the tables it has begun to replace, and the live files
// it has renamed into place without flushing them. Created empty for every
// run and shared by all of its steps; keys compare without regard to case.
class BackedUpTables {
 public:
  bool Contains(const std::string& key) const;
  void Add(const std::string& key);
  bool empty() const { return keys_.empty(); }

  RunJournal& journal() { return journal_; }

  // A swapped-in file is covered by the journal until the run flushes it:
  // a crash before then restores its table's pre-run copy. Flushing once at
  // the end spares a table replaced by several steps a flush per step.
  void SwappedIn(const std::string& path) { swapped_in_.insert(path); }
  // Flushes every swapped-in file that still exists, then their folders;
  // the journal must not go before this has succeeded.
  Status FlushSwappedIn();

 private:
  std::set<std::string> keys_;  // upper-cased
  RunJournal journal_;
  std::set<std::string> swapped_in_;
};

// One table's files as a step handles them.
struct TableFiles {
  std::string base;  // "submit"
  std::span<const char* const> extensions;
  bool memo_optional = false;  // .dbt copied only where the source has one
};

TableFiles FilesOf(const StepRow& row, const char* table);

// Deletes dir/base+ext for every extension, and what a write of one of them
// cut off before its rename left beside it (+ kDurableTempSuffix), where it
// can; only the table's own files decide the result. In backup mode (dir is the backup
// folder) the first backup of the run first clears stale copies in
// dir/original; a later one moves the files there unless original already
// holds the table. True when none of the files exists afterwards; false, with
// the files kept, when a stale copy in original cannot be removed or the
// run's first copy cannot be moved there. On false *detail (when given) says
// which file operation failed.
bool DeleteTableFiles(const TableFiles& table, const std::string& dir, bool backup_mode,
                      BackedUpTables* backed_up, Status* detail = nullptr);

// How a table's files reach another folder: copied durably; copied into the
// work folder, where nothing needs them to survive a crash (the next run
// clears it); or, for a finished work copy that nothing needs afterwards,
// moved without a flush (a rename where both folders are on one volume,
// otherwise a durable copy), which the caller flushes later (see
// BackedUpTables::SwappedIn).
enum class Transfer { kCopy, kWorkCopy, kMove };

// Durable copies made together, as a step's backup makes them: each file is
// copied beside its target under a temporary name (target +
// kDurableTempSuffix); Commit then flushes each, renames it over its target
// and flushes each target folder once, instead of once a file. Until Commit
// no target changes, and a crash leaves no part of a copy under a target's
// name. Temporary copies that were not put in place are removed when the
// object goes.
class StagedCopies {
 public:
  StagedCopies() = default;
  StagedCopies(const StagedCopies&) = delete;
  StagedCopies& operator=(const StagedCopies&) = delete;
  ~StagedCopies();

  // The copies of the table dir/base that come after this are renamed into
  // place without a flush (nor one of their folder): for a copy no recovery
  // reads, as a later backup of a table whose pre-run copy the run's journal
  // already holds elsewhere.
  void LeaveUnflushed(const std::string& dir, const std::string& base);
  Status Add(const std::string& from, const std::string& to);
  // The first failure ends it; the copies not yet in place are removed.
  Status Commit();

 private:
  struct Target {
    std::string path;
    bool flush = true;
  };
  void RemoveStaged();

  std::set<std::string> unflushed_;  // dir + base, as the targets begin
  std::vector<Target> targets_;
  size_t committed_ = 0;
};

// Copies (or moves) every file of the set from one folder to another,
// overwriting, each durably (see CopyFileDurably) but for a work copy and a
// move: a crash leaves no part of a durable copy. With `staged`, a durable
// copy is only staged there, to be put in place by its Commit. The first
// failure ends it with false, its Status in *detail when given.
bool CopyTableFiles(const TableFiles& table, const std::string& from, const std::string& to,
                    Status* detail = nullptr, Transfer how = Transfer::kCopy,
                    StagedCopies* staged = nullptr);

// The rollback of one table: copies the files from backup_dir/original when it
// holds the table's .dbf, else from backup_dir, into data_dir, durably.
// Failures of single copies do not stop it; the result says whether all of
// them worked.
bool RestoreTableFiles(const TableFiles& table, const std::string& backup_dir,
                       const std::string& data_dir);

}  // namespace dbup::update
