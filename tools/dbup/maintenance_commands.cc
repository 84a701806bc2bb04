// dbup reindex, backup-revcodes, restore-revcodes: the maintenance operations.
#include <memory>
#include <string>

#include "commands.h"
#include "host_block.h"

namespace dbup::tool {

namespace {

// Holds one maintenance subcommand's parsed options. CLI11 writes into these fields during
// parsing, and the callback reads them afterwards.
struct SimpleOptions {
  std::string registry;
  RunOptions run;
};

// Registers a subcommand that has only --registry and --verbose, so progress stays false. Its
// callback sets the exit code to 1 when UseRegistry fails. Otherwise it uses the code from
// CallExport, which gets no version text.
void AddSimpleCommand(CLI::App& app, const char* name, const char* description,
                      boundary::Operation operation, int* exit_code) {
  // Shared ownership keeps the fields alive after this function returns. CLI11 holds pointers to
  // them, and the lambda's copy of the pointer is still in use when the callback runs.
  auto options = std::make_shared<SimpleOptions>();
  CLI::App* cmd = app.add_subcommand(name, description);
  AddRegistryOption(cmd, &options->registry);
  AddVerboseOption(cmd, &options->run.verbose);
  cmd->callback([options, operation, exit_code] {
    *exit_code = UseRegistry(options->registry) ? CallExport(operation, nullptr, options->run) : 1;
  });
}

}  // namespace

// None of the three operations takes a version, so each is registered through the same helper.
void AddMaintenanceCommands(CLI::App& app, int* exit_code) {
  AddSimpleCommand(app, "reindex",
                   "Repair the header record count and rebuild the index of every table that "
                   "TANDRIL.INI lists and of every claim archive table.",
                   boundary::Operation::kReindexAllDatabaseFiles, exit_code);
  AddSimpleCommand(app, "backup-revcodes",
                   "Save the charge amounts of the revenue code table to revupdmp.txt in the "
                   "private folder (before the host replaces that table).",
                   boundary::Operation::kBackupRevenueCodeChargeData, exit_code);
  AddSimpleCommand(app, "restore-revcodes",
                   "Write the charge amounts saved by backup-revcodes back into the revenue code "
                   "table.",
                   boundary::Operation::kRestoreRevenueCodeChargeData, exit_code);
}

}  // namespace dbup::tool
