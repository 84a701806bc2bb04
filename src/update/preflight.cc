#include "update/preflight.h"

#include <memory>
#include <set>
#include <string>

#include "platform/env.h"
#include "platform/path.h"
#include "update/catalogue.h"
#include "update/step_folders.h"
#include "update/step_needed.h"
#include "update/table_files.h"
#include "update/table_step.h"
#include "xbase/dbf_header.h"

namespace dbup::update {

namespace {

constexpr char kReindexAdvice[] =
    "\r\nPerform a reindex of all database files in the File Maintenance module before "
    "attempting this update again.";

bool HasMemoField(const xbase::DbfHeader& header) {
  for (const xbase::FieldDescriptor& f : header.fields) {
    if (f.type == 'M') return true;
  }
  return false;
}

bool MemoRequired(const TableFiles& files, const xbase::DbfHeader& header) {
  for (const char* ext : files.extensions) {
    if (std::string_view(ext) == ".dbt" && !files.memo_optional) return true;
  }
  // A table that says it has memo texts cannot be opened without them.
  return header.has_memo_file() && HasMemoField(header);
}

// The checks for one table file; true when it passes or is left to the step.
bool CheckTable(JobContext& ctx, const std::string& dbf, const TableFiles& files) {
  Env* env = Env::Current();
  std::unique_ptr<File> file;
  xbase::DbfHeader header;
  uint64_t size = 0;
  if (!env->OpenFile(dbf, OpenMode::kReadOnly, &file).ok() ||
      !xbase::ReadTableHeader(*file, &header, &size).ok()) {
    return true;
  }
  file->Close();
  const uint64_t body = size > header.header_length ? size - header.header_length : 0;
  const uint64_t held = body / header.record_length;  // the end byte never makes a record
  const std::string count = std::to_string(header.record_count);
  if (held > header.record_count) {
    ctx.error_text = "Table file " + dbf + " holds " + std::to_string(held) +
                     " complete records, but its header counts " + count + "." + kReindexAdvice;
    return false;
  }
  if (header.data_end() > size) {
    ctx.error_text = "Table file " + dbf + " is shorter than the " + count +
                     " records its header counts (it holds " + std::to_string(held) + ")." +
                     kReindexAdvice;
    return false;
  }
  const std::string dbt = ReplaceExtension(dbf, ".dbt");
  if (MemoRequired(files, header) && !env->FileExists(dbt)) {
    ctx.error_text = "Unable to locate memo file: " + dbt + "\r\nThe memo texts of table " + dbf +
                     " cannot be carried over without it.";
    return false;
  }
  return true;
}

// The folders the step would replace its tables in, marked as the step
// itself marks them.
DirectoryList FoldersToReplace(JobContext& ctx, const StepRow& row) {
  if (row.form == Form::kPlain) return {DirectoryEntry{"", StepNeeded(ctx, row, ctx.dirs.data)}};
  DirectoryList list = BuildDirectoryList(ctx, row);
  MarkFolders(ctx, row, list);
  return list;
}

}  // namespace

bool CheckTablesBeforeUpdate(JobContext& ctx, int structure_level) {
  std::set<std::string> checked;
  for (const StepRow& row : Catalogue()) {
    if (row.number < structure_level || row.form == Form::kAddIfMissing) continue;
    for (const DirectoryEntry& entry : FoldersToReplace(ctx, row)) {
      if (!entry.marked) continue;
      for (size_t t = 0; t < row.table_count(); ++t) {
        const std::string dbf = ctx.dirs.data + entry.folder + row.tables[t] + ".dbf";
        // A table is looked at once per file set: a later step may need its memo.
        const std::string key = dbf + static_cast<char>('0' + static_cast<int>(row.files));
        if (!checked.insert(key).second || !Env::Current()->FileExists(dbf)) continue;
        if (!CheckTable(ctx, dbf, FilesOf(row, row.tables[t]))) return false;
      }
    }
  }
  return true;
}

}  // namespace dbup::update
