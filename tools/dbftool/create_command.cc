// dbftool create TABLE.dbf --schema SCHEMA.json [--force]; the schema may
// also come from standard input (--schema -) or stand on the command line.
#include <iostream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "index_access.h"
#include "platform/env.h"
#include "platform/path.h"
#include "xbase/table.h"

namespace dbup::dbftool {

namespace {

// Option values of one create run; CLI11 writes into these fields while it parses, and Run reads
// them only afterwards, from the callback.
struct CreateArgs {
  std::string table;
  std::string schema;
  bool force = false;
};

// The schema's text: "-" is standard input, text starting with '{' is the
// schema itself, anything else a file. *source names it in messages.
Status ReadSchema(const std::string& arg, std::string* text, std::string* source) {
  // Leading blanks are skipped before the '{' test, so "  {...}" is still inline JSON. Because
  // this test comes first, a file path that begins with '{' is also taken as JSON text.
  size_t first = arg.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && arg[first] == '{') {
    *source = "--schema";
    *text = arg;
    return Status::OK();
  }
  if (arg == "-") {
    *source = "standard input";
    // Reads to the end of input, and only a bad stream is an error. Empty input therefore gives
    // empty text, which ParseSchema then refuses as not a JSON object.
    text->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return std::cin.bad() ? Status::IOError("cannot read the schema from standard input")
                          : Status::OK();
  }
  *source = arg;
  return ReadFileToString(arg, text);
}

Status ParseSchema(const std::string& arg, std::vector<xbase::FieldSpec>* fields,
                   xbase::CreateOptions* options, std::vector<xbase::TagSpec>* tags) {
  std::string text, path;
  Status s = ReadSchema(arg, &text, &path);
  if (!s.ok()) return s;
  // With exceptions off, a syntax error gives a discarded value instead of throwing; the next
  // check turns that into an InvalidArgument naming the source.
  nlohmann::json schema = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (schema.is_discarded() || !schema.is_object()) {
    return Status::InvalidArgument(path + ": not a JSON object");
  }
  if (!schema.contains("fields") || !schema["fields"].is_array()) {
    return Status::InvalidArgument(path + ": \"fields\" must be an array");
  }
  for (const auto& f : schema["fields"]) {
    // "type" must be exactly one character: "C" passes, while "CN" and "" are refused.
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("type") ||
        !f["type"].is_string() || f["type"].get<std::string>().size() != 1) {
      return Status::InvalidArgument(path +
                                     ": each field needs a \"name\" and a one-letter \"type\"");
    }
    xbase::FieldSpec spec;
    spec.name = f["name"].get<std::string>();
    spec.type = f["type"].get<std::string>()[0];
    // Checked before value() below, so 10.5 or "10" is refused with the field's name instead of
    // being converted. A missing key falls back to 0.
    for (const char* key : {"length", "decimals"}) {
      if (f.contains(key) && !f[key].is_number_integer()) {
        return Status::InvalidArgument(path + ": field " + spec.name + ": \"" + key +
                                       "\" must be a whole number");
      }
    }
    spec.length = f.value("length", 0);
    spec.decimals = f.value("decimals", 0);
    fields->push_back(spec);
  }
  if (schema.contains("language_driver")) {
    // The range is checked on the JSON value before narrowing, so 300 is refused rather than
    // wrapping into a uint8_t.
    if (!schema["language_driver"].is_number_integer() || schema["language_driver"] < 0 ||
        schema["language_driver"] > 255) {
      return Status::InvalidArgument(path + ": \"language_driver\" must be 0 to 255");
    }
    options->language_driver = schema["language_driver"].get<uint8_t>();
  }
  if (schema.contains("tags")) {
    // An error from the tag parser keeps its message, prefixed with the schema's source.
    s = ParseTagSpecs(schema["tags"], tags);
    if (!s.ok()) return Status::InvalidArgument(path + ": " + s.message());
  }
  return Status::OK();
}

int Run(const CreateArgs& args) {
  // Existence is checked before the schema is read, so a refused run never consumes standard
  // input.
  if (!args.force && Env::Current()->FileExists(args.table)) {
    return Report(args.table + " exists; use --force to replace it");
  }
  std::vector<xbase::FieldSpec> fields;
  xbase::CreateOptions options;
  std::vector<xbase::TagSpec> tags;
  Status s = ParseSchema(args.schema, &fields, &options, &tags);
  if (!s.ok()) return Report(s);
  std::unique_ptr<xbase::Table> table;
  s = xbase::Table::Create(args.table, fields, options, &table);
  if (s.ok() && !tags.empty()) {
    std::unique_ptr<xbase::TableIndexer> index;
    s = xbase::TableIndexer::CreateProduction(table.get(), tags, &index);
    if (s.ok()) s = index->Close();
    // This covers both a failed index creation and a failed index Close. The table object is
    // destroyed before its .dbf and any memo file, of either case, are deleted.
    if (!s.ok()) {
      // A table without the index it was asked for is not what was wanted.
      table.reset();
      for (const char* ext : {".dbt", ".DBT"})
        Env::Current()->DeleteFile(ReplaceExtension(args.table, ext));
      Env::Current()->DeleteFile(args.table);
      return Report(s);
    }
  }
  // table->Close runs only when Create and any index step succeeded; when Create failed, the error
  // is reported without a Close.
  if (s.ok()) s = table->Close();
  if (!s.ok()) return Report(s);
  return 0;
}

}  // namespace

void AddCreateCommand(CLI::App& app, Outcome* outcome) {
  // Held by shared_ptr so the callback lambda keeps the parsed values alive after this function
  // returns; outcome must outlive the parse.
  auto args = std::make_shared<CreateArgs>();
  CLI::App* cmd =
      app.add_subcommand("create", "Create an empty table (and its .dbt when a field is a memo)");
  cmd->add_option("table", args->table, "the .dbf file to create")->required();
  cmd->add_option("--schema", args->schema,
                  "a JSON file, - for standard input, or the JSON itself: {\"fields\": [{\"name\", "
                  "\"type\", \"length\", \"decimals\"}], \"language_driver\", \"tags\": "
                  "[{\"name\", \"expression\", \"for\", \"unique\", \"descending\"}]}")
      ->required();
  cmd->footer(
      "Example: dbftool create CLAIMS.DBF --schema claims.json\n"
      "  with claims.json holding\n"
      "  {\"fields\": [{\"name\": \"CLAIM\", \"type\": \"C\", \"length\": 10},\n"
      "              {\"name\": \"AMT\", \"type\": \"N\", \"length\": 8, \"decimals\": 2},\n"
      "              {\"name\": \"DUE\", \"type\": \"D\"}, {\"name\": \"NOTE\", \"type\": "
      "\"M\"}],\n"
      "   \"tags\": [{\"name\": \"CLAIM\", \"expression\": \"CLAIM\"},\n"
      "            {\"name\": \"LIVE\", \"expression\": \"DTOS(DUE)+CLAIM\", \"for\": \".NOT. "
      "DELETED()\"}]}\n"
      "  creates CLAIMS.DBF, CLAIMS.DBT and CLAIMS.MDX. Types: C N F D L M.");
  cmd->add_flag("--force", args->force, "replace an existing table");
  // Runs once CLI11 has parsed this subcommand, storing Run's exit code in the shared Outcome.
  cmd->callback([args, outcome] { outcome->exit_code = Run(*args); });
}

}  // namespace dbup::dbftool
