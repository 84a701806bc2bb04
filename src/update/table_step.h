// The table replacement step: one template that every catalogue row fills.
//
// A step tests its live table; when the table still has the old structure it
// fetches the empty clone table into the work folder, backs the live table up,
// fills the clone with the old records, runs the row's translation, and puts
// the new table in place of the live one. A plain step does this in the data
// directory alone; an archive-aware step in every claim archive folder too
// (the plain step is the archive form over a one-folder list). Failures are
// reported as the step's name, "- " and a fixed text in ctx.error_text, with
// the failed file operation's Status in ctx.error_detail; no exception leaves
// a step.
#pragma once

#include <string>

#include "job/job_context.h"
#include "update/catalogue.h"
#include "update/step_folders.h"
#include "update/table_files.h"

namespace dbup::update {

// Runs the step of `row`. `flag` is the step's own rollback flag: cleared on
// entry and set from the moment the live tables may be changed, so that the
// chain knows to restore them. True when the tables are up to date afterwards.
bool RunStep(JobContext& ctx, const StepRow& row, BackedUpTables& backed_up, bool& flag);

// Puts the step's tables back from the backup folders, preferring the copy
// the run took before it first replaced them. Writes no message; true when
// every file it had to put back was put back.
bool RollbackStep(JobContext& ctx, const StepRow& row);

// Marks the folders of `list` the step is needed in, by the rules of its
// form (the data directory's answer for all of them in the all-folders form
// and for the rows that test there only). True when any is marked; changes
// nothing.
bool MarkFolders(JobContext& ctx, const StepRow& row, DirectoryList& list);

// Whether the step has work to do in this installation, by the rules of its
// form: any folder whose test answers needed, or for add-if-missing any
// folder lacking one of its tables. Changes nothing.
bool StepFindsWork(JobContext& ctx, const StepRow& row);

}  // namespace dbup::update
