// dbftool: create, fill, describe and dump dBASE tables from the command line.
#include <iostream>

#include "commands.h"

namespace dbup::dbftool {

int Report(const Status& status) {
  // Every failure reported through either overload yields kExitError.
  return Report(status.ToString());
}

int Report(const std::string& message) {
  std::cerr << "dbftool: " << message << "\n";
  return kExitError;
}

}  // namespace dbup::dbftool

int main(int argc, char** argv) {
  using namespace dbup::dbftool;
  CLI::App app{"dbftool: work with dBASE tables (.dbf with their .dbt memo files)"};
  // Exactly one subcommand is required; running with none is a parse error.
  app.require_subcommand(1);
  app.footer(
      "Exit status: 0 done (check: nothing wrong), 1 check found problems, 2 usage or I/O error.\n"
      "Each command shows a worked example with --help, e.g. dbftool check --help.");
  // Each Add call binds its callback to this; it keeps its default of 0 unless a callback stores a
  // code.
  Outcome outcome;
  AddCreateCommand(app, &outcome);
  AddAppendCommand(app, &outcome);
  AddInfoCommand(app, &outcome);
  AddDumpCommand(app, &outcome);
  AddKeysCommand(app, &outcome);
  AddCheckCommand(app, &outcome);
  AddReindexCommand(app, &outcome);
  AddPackCommand(app, &outcome);
  AddDeleteCommand(app, &outcome);
  AddRecallCommand(app, &outcome);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help text or the parse error; any nonzero code it returns becomes
    // kExitError.
    return app.exit(e) == 0 ? kExitOk : kExitError;  // --help is no error
  }
  return outcome.exit_code;
}
