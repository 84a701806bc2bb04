/*
 * Prints what `dbup update` would do without changing any file. It first finds the server and data
 * directories without creating folders, then reports a journal that an interrupted run may have
 * left. Next it resolves and prints the host version and looks up its starting level. Only when a
 * level is found does it open a database session and print each planned step from that level. The
 * exit code is 0 when it finishes, including when no update is needed, and 1 when the directories,
 * version, level or session fail.
 */
#include "update_plan.h"

#include <cstdio>

#include "boundary/working_directories.h"
#include "job/job_context.h"
#include "platform/env.h"
#include "platform/text.h"
#include "update/catalogue.h"
#include "update/chain.h"
#include "update/host_version.h"
#include "update/level_table.h"
#include "update/run_journal.h"
#include "update/run_recovery.h"
#include "update/update_databases.h"

namespace dbup::tool {
namespace {

// Printed on standard error when ReadDirectories fails.
constexpr char kNoDirectories[] = "Unable to locate (or create) critical directories.";

// The directories as the export finds them, but without creating the
// private, work and backup folders: a dry run changes nothing.
bool ReadDirectories(WorkingDirectories* dirs) {
  // Only the server and data folders are required here. The private, work and backup folders are
  // neither checked nor created.
  if (!boundary::ReadWorkingDirectories(dirs)) return false;
  Env* env = Env::Current();
  return env->DirectoryExists(dirs->server) && env->DirectoryExists(dirs->data);
}

}  // namespace

int PlanUpdate(const std::string* version_text) {
  JobContext ctx;
  if (!ReadDirectories(&ctx.dirs)) {
    std::fprintf(stderr, "%s\n", kNoDirectories);
    return 1;
  }
  // The plan below reads the tables as they are now; a real run would first
  // put back what the interrupted one had replaced.
  if (update::InterruptedRunLeftAJournal(ctx)) {
    std::printf(
        "an interrupted update left %s: the next update or reindex first puts back the "
        "tables it lists, and may then find other steps needed\n",
        update::RunJournal::PathIn(ctx.dirs.backup).c_str());
  }
  update::THostVersion version;
  // A null stays null, so ResolveHostVersion falls back to its own source.
  const char* text = version_text == nullptr ? nullptr : version_text->c_str();
  // On failure the library has put its message in ctx.error_text, which is printed as it stands.
  if (!update::ResolveHostVersion(ctx, text, &version)) {
    std::fprintf(stderr, "%s\n", ctx.error_text.c_str());
    return 1;
  }
  // The label counts blank text as no version. For example, "  " trims to empty and is shown as
  // "(from TANDRIL.EXE)".
  const bool from_file = TrimText(text == nullptr ? "" : text).empty();
  std::printf("version %s%s\n", update::FormatVersion(version).c_str(),
              from_file ? " (from TANDRIL.EXE)" : "");
  const update::LevelLookup lookup = update::LookUpStructureLevel(version);
  // A rejected version exits with 1 and no-update exits with 0. Only kStartAt continues on to the
  // step listing.
  switch (lookup.outcome) {
    case update::LevelLookup::Outcome::kRejected:
      std::fprintf(stderr, "Invalid TANDRIL.EXE version number [%s].\n",
                   update::FormatVersion(version).c_str());
      return 1;
    case update::LevelLookup::Outcome::kNoUpdate:
      std::printf("no update needed: the tables have the newest structure\n");
      return 0;
    case update::LevelLookup::Outcome::kStartAt:
      break;
  }
  std::printf("starting level %d\n", lookup.level);
  // The session opens only after a starting level is found, because the steps' tests read the
  // tables. When no update is needed, the engine is never started.
  SessionScope session(ctx);
  if (!session.ok()) {
    std::fprintf(stderr, "Unable to start the database engine.\n");
    return 1;
  }
  int needed = 0;
  for (const update::PlannedStep& step : update::PlanUpdateChain(ctx, lookup.level)) {
    // A step whose test finds work prints "needed" when this build can run it, and "needed, not
    // available in this build" otherwise.
    const char* verdict = !step.needed    ? "not needed"
                          : step.runnable ? "needed"
                                          : "needed, not available in this build";
    // The count includes needed steps that this build cannot run.
    needed += step.needed ? 1 : 0;
    // Support staff look for the steps that change values, not only layouts.
    const char* translation = step.needed && step.runnable ? step.row->translation : nullptr;
    // Each line is the step name, the table list padded to 44 characters, then the verdict with
    // the translation appended, as in "needed, translation X".
    std::printf("%s  %-44s %s%s%s\n", update::StepName(step.row->number).c_str(),
                update::TableList(*step.row).c_str(), verdict,
                translation != nullptr ? ", translation " : "",
                translation != nullptr ? translation : "");
  }
  // This summary uses the same count as above, including the needed steps that cannot run.
  std::printf("%d of the steps from level %d would replace tables\n", needed, lookup.level);
  return 0;
}

}  // namespace dbup::tool
