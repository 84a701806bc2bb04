// dbftool delete TABLE.dbf --recno N... and dbftool recall TABLE.dbf
// --recno N...: mark records deleted, or take the mark away, with the
// production index kept current (a FOR .NOT. DELETED() tag gains or loses
// the record). Every record number is checked before the first is changed.
#include <iostream>
#include <vector>

#include "commands.h"
#include "index_access.h"

namespace dbup::dbftool {

namespace {

struct MarkArgs {
  std::string table;
  std::vector<uint32_t> recnos;
};

int Run(const MarkArgs& args, bool deleted) {
  IndexedTable t;
  Status s = OpenIndexedTable(args.table, /*read_only=*/false, /*require_index=*/false, &t);
  if (!s.ok()) return Report(s);
  for (uint32_t r : args.recnos) {
    if (r < 1 || r > t.table->record_count()) {
      return Report(args.table + " has no record " + std::to_string(r) + " (it has " +
                    std::to_string(t.table->record_count()) + ")");
    }
  }
  // A change the index would refuse is refused before the first record.
  if (t.index != nullptr && !(s = t.index->mdx()->CheckChangeable()).ok()) return Report(s);
  int changed = 0;
  for (uint32_t r : args.recnos) {
    s = t.table->Go(r);
    if (!s.ok()) break;
    if (t.table->deleted() == deleted) continue;
    t.table->SetDeleted(deleted);
    s = t.table->WriteCurrent();
    if (!s.ok()) {
      t.table->DiscardChange();  // refused by the index: nothing is stored later either
      break;
    }
    ++changed;
  }
  Status closed = t.index != nullptr ? t.index->Close() : Status::OK();
  Status table_closed = t.table->Close();
  if (closed.ok()) closed = table_closed;
  if (s.ok()) s = closed;
  if (!s.ok()) return Report(s);
  std::cout << changed << " record(s) " << (deleted ? "marked deleted" : "recalled") << "\n";
  return kExitOk;
}

void AddMarkCommand(CLI::App& app, Outcome* outcome, bool deleted) {
  auto args = std::make_shared<MarkArgs>();
  CLI::App* cmd = app.add_subcommand(
      deleted ? "delete" : "recall",
      deleted ? "Mark records deleted (pack removes them), keeping the index current"
              : "Take the deleted mark off records, keeping the index current");
  cmd->add_option("table", args->table, "the .dbf file")->required();
  cmd->add_option("--recno", args->recnos, "record numbers, 1-based")->required()->expected(1, -1);
  cmd->footer(deleted ? "Example: dbftool delete CLAIMS.DBF --recno 12 40\n"
                        "  marks records 12 and 40 deleted; dbftool recall undoes it."
                      : "Example: dbftool recall CLAIMS.DBF --recno 12\n"
                        "  makes record 12 live again (see dbftool dump --deleted).");
  cmd->callback([args, outcome, deleted] { outcome->exit_code = Run(*args, deleted); });
}

}  // namespace

void AddDeleteCommand(CLI::App& app, Outcome* outcome) {
  AddMarkCommand(app, outcome, /*deleted=*/true);
}

void AddRecallCommand(CLI::App& app, Outcome* outcome) {
  AddMarkCommand(app, outcome, /*deleted=*/false);
}

}  // namespace dbup::dbftool
