#include "maintenance/reindex_all.h"

#include <string>
#include <vector>

#include "job/archive_folders.h"
#include "job/installation.h"
#include "maintenance/header_repair.h"
#include "maintenance/reindex_table.h"
#include "platform/env.h"
#include "platform/path.h"
#include "platform/profile.h"

namespace dbup::maintenance {

namespace {

constexpr char kTableSection[] = "Database Tables";
// The one listed table the host lets go without an index.
constexpr char kUnindexedTable[] = "UTILMAST";

constexpr char kReindexAdvice[] =
    "\r\nPerform a reindex of all database files in the File Maintenance module before "
    "attempting this update again.";
constexpr char kCorruptArchive[] =
    "\r\nThe claim archive is corrupt and will require manual repair or removal.";

// The table name of a file name: everything before its first "."; a name
// without one names no table.
std::string TableName(std::string_view file_name) {
  const size_t dot = file_name.find('.');
  return dot == std::string_view::npos ? "" : std::string(file_name.substr(0, dot));
}

std::string WithDetail(std::string message, const std::string& detail) {
  if (!detail.empty()) message += " [" + detail + "]";
  return message;
}

Status ReindexFailure(const std::string& table, const std::string& detail) {
  return Status::IOError("reindex " + table + ": " + (detail.empty() ? "failed" : detail));
}

// The installation's copy of the configuration wins over the server's.
std::string FindConfigFile(const WorkingDirectories& dirs) {
  for (const std::string* dir : {&dirs.install, &dirs.server}) {
    std::string path = *dir + kConfigFileName;
    if (Env::Current()->FileExists(path)) return path;
  }
  return "";
}

// Returns false, with the message in ctx.error_text, at the first table that
// is missing or cannot be reindexed.
bool ReindexListedTables(JobContext& ctx, const std::vector<std::string>& keys) {
  Env* env = Env::Current();
  const std::string& data = ctx.dirs.data;
  for (const std::string& key : keys) {
    const std::string name = TableName(key);
    if (!env->FileExists(data + name + ".DBF")) {
      ctx.error_text = "Unable to locate database file: " + name + ".DBF";
      return false;
    }
    if (env->FileExists(data + name + ".MDX")) {
      RepairTableHeader(data + name + ".DBF");
      std::string detail;
      if (!ReindexTable(ctx.session, data, name, &detail)) {
        ctx.error_text = WithDetail("Unable to reindex database file: " + name + ".DBF", detail);
        ctx.error_detail = ReindexFailure(data + name + ".DBF", detail);
        return false;
      }
    } else if (!EqualsIgnoreCase(name, kUnindexedTable)) {
      ctx.error_text = "Unable to locate index file: " + name + ".MDX" + kReindexAdvice;
      return false;
    }
  }
  return true;
}

// The table files of every archive folder, as full paths. A folder that
// cannot be read would have its tables pass as reindexed: that fails, with
// the cause in ctx.error_text.
bool ArchiveTableFiles(JobContext& ctx, std::vector<std::string>* files) {
  const std::string& data = ctx.dirs.data;
  Status listed;
  const std::vector<std::string> folders = ListArchiveFolders(data, &listed);
  for (size_t i = 0; i < folders.size() && listed.ok(); ++i) {
    const std::string dir = data + folders[i];
    std::vector<std::string> entries;
    listed = Env::Current()->ListDirectory(dir, ListFilter::kAll, &entries).WithContext("list");
    for (const std::string& entry : entries) {
      // ".DBF" alone names no table.
      if (entry.size() > 4 && EndsWithIgnoreCase(entry, ".DBF")) files->push_back(dir + entry);
    }
  }
  if (listed.ok()) return true;
  ctx.error_detail = listed;
  ctx.error_text = WithDetail("Unable to search the claim archive folders.", listed.ToString());
  return false;
}

// Archive folders may have blanks and long names that the engine's 8.3-era
// paths do not take, so files are reached through the short form of the
// folder while messages quote the long one.
bool ReindexArchiveTables(JobContext& ctx) {
  Env* env = Env::Current();
  std::vector<std::string> files;
  if (!ArchiveTableFiles(ctx, &files)) return false;
  for (const std::string& path : files) {
    const std::string long_dir(DirName(path));
    const std::string short_dir(DirName(env->ShortPath(path)));
    const std::string name = TableName(BaseName(path));
    if (!env->FileExists(short_dir + name + ".DBF")) {
      ctx.error_text = "Unable to locate claim archive database file: " + long_dir + name + ".DBF" +
                       kCorruptArchive;
      return false;
    }
    if (!env->FileExists(short_dir + name + ".MDX")) {
      ctx.error_text = "Unable to locate claim archive index file: " + long_dir + name + ".MDX" +
                       kCorruptArchive;
      return false;
    }
    RepairTableHeader(short_dir + name + ".DBF");
    std::string detail;
    if (!ReindexTable(ctx.session, short_dir, name, &detail)) {
      ctx.error_detail = ReindexFailure(long_dir + name + ".DBF", detail);
      ctx.error_text = WithDetail(
          "Unable to reindex claim archive database file: " + long_dir + name + ".DBF", detail);
      return false;
    }
  }
  return true;
}

}  // namespace

bool ReindexAllTables(JobContext& ctx) {
  const std::string config = FindConfigFile(ctx.dirs);
  if (config.empty()) {
    ctx.error_text = "Unable to locate system configuration file (TANDRIL.INI).";
    return false;
  }
  SessionScope session(ctx);
  // A configuration that cannot be read lists no tables, as Windows sees it.
  std::vector<std::string> keys;
  if (!ReadProfileKeyNames(config, kTableSection, &keys).ok()) keys.clear();
  if (keys.empty()) {
    ctx.error_text = "Database files list is empty.";
    return false;
  }
  return ReindexListedTables(ctx, keys) && ReindexArchiveTables(ctx);
}

}  // namespace dbup::maintenance
