// dbftool info TABLE.dbf: the table's header, fields and index tags as JSON.
#include <cstdio>
#include <iostream>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "index_access.h"
#include "platform/env.h"

namespace dbup::dbftool {

namespace {

// The single positional argument of info.
struct InfoArgs {
  std::string table;
};

// The tags of the production index; an index that cannot be opened is
// shown as its error, so the header is still listed.
nlohmann::ordered_json TagsOf(xbase::Table* table) {
  nlohmann::ordered_json tags = nlohmann::ordered_json::array();
  // A header flag of 0 gives an empty array without looking for an index file.
  if (table->production_index_flag() == 0) return tags;
  std::string path = xbase::ProductionIndexPath(table->path());
  std::unique_ptr<xbase::TableIndexer> index;
  Status s = Env::Current()->FileExists(path) ? xbase::TableIndexer::Open(table, path, &index)
                                              : Status::NotFound(path + " is missing");
  // On failure the result is the error text. "tags" then becomes a JSON string instead of an
  // array, while the rest of info is still printed.
  if (!s.ok()) return s.message();
  xbase::MdxFile* mdx = index->mdx();
  for (int i = 0; i < mdx->tag_count(); ++i) {
    const xbase::Tag& t = *mdx->tag(i);
    nlohmann::ordered_json tag;
    tag["name"] = t.name();
    tag["expression"] = t.expression_text();
    tag["for"] = t.filter_text();
    tag["unique"] = t.unique();
    tag["descending"] = t.descending();
    // key_type is written as a one-character string, e.g. "C".
    tag["key_type"] = std::string(1, static_cast<char>(t.key_type()));
    tag["key_length"] = t.key_length();
    // An unusable status takes precedence; damaged is reported only for a tag that is otherwise
    // usable.
    if (!t.unusable().ok()) {
      tag["unusable"] = t.unusable().message();
    } else if (t.damaged()) {
      tag["unusable"] = "its tree is cut off; reindex to rebuild it";
    }
    tags.push_back(tag);
  }
  return tags;
}

int Run(const InfoArgs& args) {
  std::unique_ptr<xbase::Table> table;
  // Opened read-only; info never writes the table.
  Status s = xbase::Table::Open(args.table, {/*read_only=*/true}, &table);
  if (!s.ok()) return Report(s);
  const xbase::DbfHeader& h = table->header();
  char version[8], date[16];
  // The version is shown as two hex digits, e.g. 3 gives "0x03".
  std::snprintf(version, sizeof(version), "0x%02X", h.version);
  // The header stores the year as an offset from 1900, so 1900 is added before formatting as
  // YYYY-MM-DD.
  std::snprintf(date, sizeof(date), "%04d-%02d-%02d", 1900 + h.year, h.month, h.day);
  nlohmann::ordered_json info;
  info["table"] = args.table;
  info["version"] = version;
  info["last_update"] = date;
  info["record_count"] = h.record_count;
  info["header_length"] = h.header_length;
  info["record_length"] = h.record_length;
  info["production_index"] = h.production_index != 0;
  info["language_driver"] = h.language_driver;
  info["memo_file"] = h.has_memo_file();
  nlohmann::ordered_json fields = nlohmann::ordered_json::array();
  // One entry per field descriptor, in header order.
  for (const xbase::FieldDescriptor& f : h.fields) {
    nlohmann::ordered_json field;
    field["name"] = f.name;
    field["type"] = std::string(1, f.type);
    field["length"] = f.length;
    field["decimals"] = f.decimals;
    field["offset"] = f.offset;
    fields.push_back(field);
  }
  info["fields"] = fields;
  info["tags"] = TagsOf(table.get());
  // Indent 2 prints multi-line JSON; bytes that are not valid UTF-8 are replaced instead of
  // throwing.
  std::cout << info.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  // Exits 0 even when the index could not be opened, since that error is carried inside "tags".
  return 0;
}

}  // namespace

void AddInfoCommand(CLI::App& app, Outcome* outcome) {
  auto args = std::make_shared<InfoArgs>();
  CLI::App* cmd =
      app.add_subcommand("info", "Show the table's header, fields and index tags as JSON");
  cmd->add_option("table", args->table, "the .dbf file")->required();
  cmd->footer(
      "Example: dbftool info CLAIMS.DBF\n"
      "  \"tags\" lists each tag of the production index: name, expression, for, unique,\n"
      "  descending, key_type (C, N or D), key_length, and \"unusable\" with the reason when\n"
      "  this engine cannot read or keep the tag (the table then cannot be changed).");
  cmd->callback([args, outcome] { outcome->exit_code = Run(*args); });
}

}  // namespace dbup::dbftool
