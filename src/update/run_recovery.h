// What makes a run of the update recoverable across a crash: the journal
// entries a step writes before it changes a live file, the restore of every
// journaled table from its pre-run copy (after a failed run's rollback, and at
// the start of the next call after a crash), the lock that keeps a second run
// out, and the disk space check made before the chain starts.
//
// A pre-run copy is taken only when the checksum the journal recorded for it
// still matches, so a restore never copies a torn or foreign file over a live
// table; and it restores only the files that differ, so running it twice is
// harmless.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "job/job_context.h"
#include "platform/env.h"
#include "update/run_journal.h"

namespace dbup::update {

// The sentence added to a failed run's message when its tables could not all
// be put back; the journal stays for the next call.
inline constexpr char kRestoredByNextCall[] =
    " The tables that could not be put back will be restored by the next update or reindex.";

// A table of a step that is about to replace it: its folder below the data
// directory ("" or "archub92/ARC2019/") and its base name.
struct SwapTarget {
  std::string folder;
  std::string name;
};

// Adds the targets not yet in the journal, with the size and checksum of each
// file of their copy in the backup folder (taken by this step, before the run
// replaced them), marks them begun, refreshes where the copies of the step's
// tables are (no other table's copy moves during the step), and writes
// the journal durably. Fails when a backup file cannot be read or the journal
// cannot be written: the step must then change no live file.
Status JournalSwaps(const WorkingDirectories& dirs, const std::vector<SwapTarget>& targets,
                    RunJournal* journal);

// Puts every table whose swap began back from its pre-run copy: frees the work
// copies of the journaled tables first (a full disk needs the room), checks
// every pre-run copy against its checksum before any live file is written,
// then copies durably each file whose live contents differ, going on past a
// file that cannot be written. The journal itself is left alone.
struct RestoreOutcome {
  enum class Kind { kComplete, kIncomplete, kUnusable } kind = Kind::kComplete;
  std::string detail;  // the table or file concerned
};
RestoreOutcome RestoreJournaledTables(const WorkingDirectories& dirs, const RunJournal& journal);

// The end of a failed run's rollback: restores from the journal what the
// rollback routines left unrestored and removes the journal; when something
// could not be put back, keeps it and adds kRestoredByNextCall to
// ctx.error_text. True when every table is back and the journal is gone.
bool FinishRollback(JobContext& ctx, const RunJournal& journal);

// Whether the backup folder holds a journal (whole or not) of a run that did
// not end.
bool InterruptedRunLeftAJournal(const JobContext& ctx);

// Acts on a journal left by an interrupted run, at the start of a call: true
// when there was none or every table it lists has been restored and the
// journal removed; otherwise false with ctx.error_text naming what stopped it
// (nothing is changed when the journal or a pre-run copy is unusable).
bool RecoverInterruptedRun(JobContext& ctx);

// Takes the run's lock in the work folder; false with ctx.error_text when
// another run holds it or it cannot be made.
bool LockRun(JobContext& ctx, std::unique_ptr<FileLock>* lock);

// What every call that changes tables does first: takes the lock, acts on a
// journal an interrupted run left, then removes what an interrupted index
// rebuild left in the data and archive folders. False with ctx.error_text.
bool BeginGuardedRun(JobContext& ctx, std::unique_ptr<FileLock>* lock);

// False with ctx.error_text naming the space needed when the volume of the
// work and backup folders lacks room for the largest step's work and backup
// copies from `structure_level` on, or the data directory's volume for its
// largest table.
bool CheckFreeSpace(JobContext& ctx, int structure_level);

}  // namespace dbup::update
