/*
 * Builds a complete host installation under a root folder, in an order `WriteInstallation` fixes.
 * It first creates the server, install and data folders. It then writes every table the history
 * has at the chosen level into the data folder, adds claim archives under two family roots, and
 * writes the server folder. Last comes a registry file naming the three folders. The server step
 * comes after the data tables because its config lists their names. `DirsOf` and `JobFoldersOf`
 * only compute paths and create nothing.
 */
#include "installation.h"

#include <cctype>
#include <set>

#include "job/installation.h"
#include "platform/env.h"
#include "platform/path.h"
#include "update/catalogue.h"
#include "version_exe.h"

namespace dbup::fixture {
namespace {

// Used when the options give no positive level, and for archives listed as converted.
constexpr int kNewestLevel = 204;  // above every step: the newest structures

// Creates a folder and any missing parents, deepest last. Trailing separators are stripped first,
// keeping a one-character root, so "a/b/" and "a/b" give the same path. Recursion stops at an
// existing folder or when `DirName` yields nothing new, so a root cannot loop.
Status MakeDirs(const std::string& dir) {
  Env* env = Env::Current();
  std::string path = dir;
  while (path.size() > 1 && IsPathSeparator(path.back())) path.pop_back();
  if (path.empty() || env->DirectoryExists(path)) return Status::OK();
  const std::string parent(DirName(path));
  if (!parent.empty() && parent != path) {
    Status s = MakeDirs(parent);
    if (!s.ok()) return s;
  }
  return env->CreateDirectory(path);
}

// Whether `name` is in the list, ignoring case as the host's folders do.
bool Listed(const std::vector<std::string>& list, const std::string& name) {
  for (const std::string& item : list) {
    // A length mismatch rules an item out before any characters are compared.
    if (item.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < item.size() && same; ++i) {
      // Casting to unsigned char keeps `tolower` defined for bytes above 127.
      same = std::tolower(static_cast<unsigned char>(item[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return true;
  }
  return false;
}

std::string RegString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

Status WriteServer(const InstallOptions& o, const InstallationDirs& dirs,
                   const std::vector<std::string>& data_tables) {
  FileVersion version;
  // A malformed version fails before any file is written.
  if (!ParseFileVersion(o.version, &version)) {
    return Status::InvalidArgument("not a version of four numbers: " + o.version);
  }
  Status s = WriteStringToFile(dirs.server + kProgramFileName, BuildVersionExe(version));
  if (!s.ok()) return s;
  // CRLF line ends throughout; each data table becomes a line "name.dbf=name".
  std::string ini = "[General]\r\nVersion=" + o.version + "\r\n\r\n[Database Tables]\r\n";
  for (const std::string& table : data_tables) ini += table + ".dbf=" + table + "\r\n";
  s = WriteStringToFile(dirs.server + kConfigFileName, ini);
  if (!s.ok()) return s;

  // Every clone folder holds, for each step that uses it, the empty tables
  // of that step in the structure the folder installs.
  const StructureHistory& history = StructureHistory::Host();
  // Keyed on folder plus table, so a table that several steps use in the same clone folder is
  // written only once.
  std::set<std::string> written;
  for (const update::StepRow& row : update::Catalogue()) {
    const std::string folder = CloneFolderPath(dirs.server, row.clone_folder);
    s = MakeDirs(folder);
    if (!s.ok()) return s;
    for (size_t t = 0; t < row.table_count(); ++t) {
      if (!written.insert(folder + row.tables[t]).second) continue;
      const TableHistory* table = history.Find(row.tables[t]);
      if (table == nullptr) return Status::NotFound(std::string("no history of ") + row.tables[t]);
      // Clone tables are always empty: default rows rule, zero claims, claim base 0.
      s = WriteTable(folder, history.InClone(*table, CloneNumber(row.clone_folder)), RowsRule{}, 0,
                     0, o.seed);
      if (!s.ok()) return s;
    }
  }
  return Status::OK();
}

}  // namespace

// For a root "/x" this gives "/x/server/", "/x/install/" and "/x/data/".
InstallationDirs DirsOf(const std::string& root) {
  const std::string r = WithTrailingSeparator(root);
  return InstallationDirs{r + "server" + kPathSeparator, r + "install" + kPathSeparator,
                          r + "data" + kPathSeparator};
}

WorkingDirectories JobFoldersOf(const std::string& root) {
  const InstallationDirs found = DirsOf(root);
  WorkingDirectories dirs;
  dirs.server = found.server;
  dirs.install = found.install;
  dirs.data = found.data;
  SetWorkFolders(&dirs);
  return dirs;
}

Status WriteInstallation(const InstallOptions& o) {
  const InstallationDirs dirs = DirsOf(o.root);
  for (const std::string* dir : {&dirs.server, &dirs.install, &dirs.data}) {
    Status s = MakeDirs(*dir);
    if (!s.ok()) return s;
  }
  // A level of 0 or less means the newest structures.
  const int level = o.level > 0 ? o.level : kNewestLevel;
  const StructureHistory& history = StructureHistory::Host();

  std::vector<std::string> data_tables;
  for (const TableHistory& table : history.tables()) {
    TableStructure s;
    // Tables with no structure at this level are skipped and left out of the config list.
    if (!history.AtLevel(table, level, &s)) continue;
    // Data folder claims are numbered from 100000.
    Status st = WriteTable(dirs.data, s, table.rows, o.claims, 100000, o.seed);
    if (!st.ok()) return st;
    data_tables.push_back(table.first.name);
  }

  // Claim archives: institutional claims below archub92, professional below
  // arch1500, each archive with its own claim numbers.
  const int archive_claims = o.claims / 4 > 0 ? o.claims / 4 : 1;
  for (int a = 0; a < o.archives_per_family; ++a) {
    const std::string name = "ARC" + std::to_string(2019 + a);
    for (const auto& [family, root] : {std::pair<std::string, const char*>{"bc", "archub92"},
                                       std::pair<std::string, const char*>{"bs", "arch1500"}}) {
      const std::string dir = dirs.data + root + kPathSeparator + name + kPathSeparator;
      Status st = MakeDirs(dir);
      if (!st.ok()) return st;
      const std::string archive = std::string(root) + "/" + name;
      // Converted archives get the newest structures whatever level the data folder has.
      const int archive_level = Listed(o.converted_archives, archive) ? kNewestLevel : level;
      for (const TableHistory& table : history.tables()) {
        TableStructure s;
        // Only tables whose archive family matches the root ("bc" or "bs") go into that archive.
        if (table.archive_family != family || !history.AtLevel(table, archive_level, &s)) continue;
        if (Listed(o.omitted_archive_tables, archive + "/" + table.first.name)) continue;
        // Each archive gets its own claim range and seed. Archive 0 starts at 10000 with seed+1,
        // and archive 1 starts at 11000 with seed+2, so neither repeats the data folder.
        st = WriteTable(dir, s, table.rows, archive_claims, 10000 + 1000 * a, o.seed + a + 1);
        if (!st.ok()) return st;
      }
    }
  }

  // Runs after the data loop so `data_tables` is complete for the config.
  Status s = WriteServer(o, dirs, data_tables);
  if (!s.ok()) return s;
  std::string reg =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Velmora\\Tandril\\General]\r\n";
  reg += "\"ServerDirectory\"=" + RegString(dirs.server) + "\r\n";
  reg += "\"InstallDirectory\"=" + RegString(dirs.install) + "\r\n";
  reg += "\"DataDirectory\"=" + RegString(dirs.data) + "\r\n";
  return WriteStringToFile(WithTrailingSeparator(o.root) + "registry.reg", reg);
}

}  // namespace dbup::fixture
