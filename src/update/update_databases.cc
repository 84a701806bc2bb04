#include "update/update_databases.h"

#include "job/installation.h"
#include "platform/text.h"
#include "update/chain.h"
#include "update/level_table.h"
#include "update/preflight.h"
#include "update/run_recovery.h"

namespace dbup::update {

bool ResolveHostVersion(JobContext& ctx, const char* version_text, THostVersion* version) {
  const std::string_view text = TrimText(version_text == nullptr ? "" : version_text);
  const bool found = text.empty() ? ReadFileVersion(ctx.dirs.server + kProgramFileName, version)
                                  : ParseVersionText(text, version);
  if (!found) ctx.error_text = "Unable to determine (or invalid) TANDRIL.EXE version number.";
  return found;
}

bool UpdateDatabases(JobContext& ctx, const char* version_text) {
  // A run that was cut off is put right before anything looks at the tables.
  std::unique_ptr<FileLock> lock;
  if (InterruptedRunLeftAJournal(ctx) && !BeginGuardedRun(ctx, &lock)) return false;
  THostVersion version;
  if (!ResolveHostVersion(ctx, version_text, &version)) return false;
  ctx.summary.version = FormatVersion(version);
  const LevelLookup lookup = LookUpStructureLevel(version);
  if (lookup.outcome == LevelLookup::Outcome::kNoUpdate) return true;
  if (lookup.outcome == LevelLookup::Outcome::kRejected) {
    ctx.error_text = "Invalid TANDRIL.EXE version number [" + FormatVersion(version) + "].";
    return false;
  }

  // Only a run that will change tables takes the lock, so a current or
  // rejected version leaves every folder as it was.
  if (lock == nullptr && !BeginGuardedRun(ctx, &lock)) return false;
  if (!CheckFreeSpace(ctx, lookup.level)) return false;
  // The session is opened only when there is a chain to run: a rejected or
  // current version leaves the engine untouched.
  SessionScope session(ctx);
  if (!session.ok()) {
    ctx.error_text = "Unable to start the database engine.";
    return false;
  }
  ctx.summary.level = lookup.level;
  if (!CheckTablesBeforeUpdate(ctx, lookup.level)) return false;
  return RunUpdateChain(ctx, lookup.level);
}

}  // namespace dbup::update
