#include "update/chain.h"
#include "update/run_recovery.h"
#include "update/step_folders.h"
#include "update/step_messages.h"
#include "update/table_files.h"
#include "update/table_step.h"

namespace dbup::update {

namespace {

// A full disk needs the room of the failed step's work copies for the
// rollback's copies.
void FreeWorkCopies(JobContext& ctx, const StepRow& failed) {
  DeleteTablesIn(failed, ctx.dirs.update, BuildDirectoryList(ctx, failed), Visit::kAll, false,
                 nullptr);
}

// The step's own cause stays first: it is why the run stopped.
Status WithRollbackFailure(const Status& cause, const Status& rollback) {
  if (cause.ok()) return rollback.WithContext("rollback");
  return rollback.WithContext(cause.ToString() + "; then the rollback");
}

}  // namespace

bool RunUpdateChain(JobContext& ctx, int structure_level) {
  RollbackFlags flags;
  BackedUpTables backed_up;
  ctx.error_text.clear();
  RunSummary& summary = ctx.summary;
  const StepRow* last = nullptr;
  bool freed = false;
  bool steps_put_back = true;
  const bool ok = RunChain(
      Catalogue(), structure_level, flags,
      [&](const StepRow& row, bool& flag) {
        last = &row;
        const bool step_ok = RunStep(ctx, row, backed_up, flag);
        if (!step_ok) summary.failed_step = StepName(row.number);
        return step_ok;
      },
      [&](const StepRow& row) {
        if (!freed && last != nullptr) FreeWorkCopies(ctx, *last);
        freed = true;
        summary.rolled_back = true;
        steps_put_back = RollbackStep(ctx, row) && steps_put_back;
      });
  if (ok && !backed_up.journal().empty()) {
    // Every table is in place; once on disk, the run has ended. A journal that
    // stays would only make the next call undo and redo the run.
    ctx.error_detail = backed_up.FlushSwappedIn();
    if (ctx.error_detail.ok()) {
      RunJournal::Remove(ctx.dirs.backup);
      return true;
    }
    // Tables that may not survive a power cut are not a finished update: the
    // journal puts every replaced table back.
    summary.failed_step = StepName(last->number);
    summary.rolled_back = true;
    Fail(ctx, *last, kCopyBack);
    summary.rollback_complete = FinishRollback(ctx, backed_up.journal());
    return false;
  }
  if (!ok) {
    // What the restore is about to leave alone must be on disk before the
    // journal goes.
    const Status flushed = backed_up.FlushSwappedIn();
    // The journal has the last word on every table whose swap began.
    if (backed_up.journal().empty()) {
      summary.rollback_complete = steps_put_back;
    } else if (flushed.ok()) {
      summary.rollback_complete = FinishRollback(ctx, backed_up.journal());
    } else {
      // Put back, but not known to be on disk: the journal stays, so that the
      // next call puts back whatever a power cut may yet lose.
      RestoreJournaledTables(ctx.dirs, backed_up.journal());
      ctx.error_text += kRestoredByNextCall;
      ctx.error_detail = WithRollbackFailure(ctx.error_detail, flushed);
      summary.rollback_complete = false;
    }
  }
  return ok;
}

std::vector<PlannedStep> PlanUpdateChain(JobContext& ctx, int structure_level) {
  std::vector<PlannedStep> plan;
  for (const StepRow& row : Catalogue()) {
    if (row.number < structure_level) continue;
    plan.push_back(PlannedStep{&row, StepFindsWork(ctx, row), StepIsRunnable(row)});
  }
  return plan;
}

}  // namespace dbup::update
