// dbup update: UpdateDatabaseStructures.
#include <unistd.h>
#include <memory>
#include <optional>
#include <string>

#include "commands.h"
#include "host_block.h"
#include "update_plan.h"

namespace dbup::tool {

namespace {

// An empty `version` means no --version was given. It then reaches the library as a null pointer.
struct UpdateOptions {
  std::string registry;
  std::optional<std::string> version;
  bool dry_run = false;
  RunOptions run;
};

}  // namespace

void AddUpdateCommand(CLI::App& app, int* exit_code) {
  // Shared ownership is needed because CLI11 keeps pointers into these fields and the callback
  // reads them after this function returns.
  auto options = std::make_shared<UpdateOptions>();
  CLI::App* cmd = app.add_subcommand(
      "update",
      "Bring every table up to the structure the host's version expects (backing up each "
      "replaced table and rolling all back when a step fails).");
  AddRegistryOption(cmd, &options->registry);
  cmd->add_option("--version", options->version,
                  "The host's version as four numbers, e.g. 2.24.0.200; default: the version "
                  "resource of TANDRIL.EXE in the server directory");
  cmd->add_flag("--dry-run", options->dry_run,
                "Print the version, the starting level and, for every step from that level, its "
                "tables, whether its test finds work and whether it translates values; change no "
                "file");
  AddVerboseOption(cmd, &options->run.verbose);
  cmd->add_flag("--progress", options->run.progress,
                "Print one line per step that replaced tables (step, records copied, seconds, "
                "tables and folders) and the totals on standard error; the default when standard "
                "error is a terminal");
  // The registry is set up first, because both the dry run and the export read through it. When it
  // fails, the exit code is 1 and neither runs.
  cmd->callback([options, exit_code] {
    if (!UseRegistry(options->registry)) {
      *exit_code = 1;
      return;
    }
    // The pointer aims into the shared options, which the lambda's copy keeps alive for the whole
    // call.
    const std::string* version = options->version ? &*options->version : nullptr;
    // A dry run returns PlanUpdate's code and never calls the export.
    if (options->dry_run) {
      *exit_code = PlanUpdate(version);
      return;
    }
    // Taking a copy keeps the terminal check below from writing into the shared options.
    RunOptions run = options->run;
    // Progress is on when the flag is given or when standard error is a terminal. For example,
    // with standard error redirected to a file and no --progress, no step lines are printed.
    run.progress = run.progress || isatty(STDERR_FILENO);
    *exit_code = CallExport(boundary::Operation::kUpdateDatabaseStructures, version, run);
  });
}

}  // namespace dbup::tool
