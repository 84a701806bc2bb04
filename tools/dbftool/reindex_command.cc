// dbftool reindex TABLE.dbf and dbftool pack TABLE.dbf: rebuild the
// production index; pack first removes the records marked deleted.
#include "commands.h"
#include "index_access.h"

namespace dbup::dbftool {

namespace {

// One positional table path, used by both reindex and pack.
struct TableArg {
  std::string table;
};

int RunReindex(const TableArg& args) {
  IndexedTable t;
  // reindex needs an index; a table without one fails here with exit code 2.
  Status s = OpenIndexedTable(args.table, /*read_only=*/false, /*require_index=*/true, &t);
  // Each step runs only if every earlier one succeeded. The index is therefore closed before the
  // table, and the first failure stops the chain.
  if (s.ok()) s = t.index->Reindex();
  if (s.ok()) s = t.index->Close();
  if (s.ok()) s = t.table->Close();
  return s.ok() ? 0 : Report(s);
}

int RunPack(const TableArg& args) {
  IndexedTable t;
  // pack also works on a table without an index; t.index is then null and the index Close is
  // skipped.
  Status s = OpenIndexedTable(args.table, /*read_only=*/false, /*require_index=*/false, &t);
  if (s.ok()) s = t.table->Pack();  // the index rebuilds itself after the pack
  if (s.ok() && t.index != nullptr) s = t.index->Close();
  if (s.ok()) s = t.table->Close();
  return s.ok() ? 0 : Report(s);
}

}  // namespace

// Each command gets its own TableArg, so reindex and pack never share parsed values.
void AddReindexCommand(CLI::App& app, Outcome* outcome) {
  auto args = std::make_shared<TableArg>();
  CLI::App* cmd = app.add_subcommand("reindex", "Rebuild every tag of the production index");
  cmd->add_option("table", args->table, "the .dbf file")->required();
  cmd->footer(
      "Example: dbftool reindex CLAIMS.DBF\n"
      "  rebuilds CLAIMS.MDX from the records. A tag whose expression this engine cannot\n"
      "  evaluate is named and nothing is rebuilt.");
  cmd->callback([args, outcome] { outcome->exit_code = RunReindex(*args); });
}

void AddPackCommand(CLI::App& app, Outcome* outcome) {
  auto args = std::make_shared<TableArg>();
  CLI::App* cmd = app.add_subcommand(
      "pack", "Remove the records marked deleted, then rebuild the production index");
  cmd->add_option("table", args->table, "the .dbf file")->required();
  cmd->footer(
      "Example: dbftool pack CLAIMS.DBF\n"
      "  removes the records marked deleted (dbftool delete) for good; record numbers change.");
  cmd->callback([args, outcome] { outcome->exit_code = RunPack(*args); });
}

}  // namespace dbup::dbftool
