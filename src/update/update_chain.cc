#include "update/chain.h"
#include "update/run_recovery.h"
#include "update/step_folders.h"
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

}  // namespace

bool RunUpdateChain(JobContext& ctx, int structure_level) {
  RollbackFlags flags;
  BackedUpTables backed_up;
  ctx.error_text.clear();
  const StepRow* last = nullptr;
  bool freed = false;
  const bool ok = RunChain(
      Catalogue(), structure_level, flags,
      [&](const StepRow& row, bool& flag) {
        last = &row;
        return RunStep(ctx, row, backed_up, flag);
      },
      [&](const StepRow& row) {
        if (!freed && last != nullptr) FreeWorkCopies(ctx, *last);
        freed = true;
        RollbackStep(ctx, row);
      });
  if (!ok) {
    FinishRollback(ctx, backed_up.journal());
  } else if (!backed_up.journal().empty()) {
    // Every table is in place and on disk: the run has ended. A journal that
    // stays would only make the next call undo and redo the run.
    RunJournal::Remove(ctx.dirs.backup);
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
