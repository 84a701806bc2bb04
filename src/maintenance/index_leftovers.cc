/*
 * Deletes the production-index temporary files a cut-off rebuild leaves, in the data folder and in
 * each archive folder. RemoveIn lists a folder once, maps each name through LeftoverTable to its
 * table, and deletes the file only when that same listing holds the table's .DBF, compared without
 * regard to case. A folder that cannot be listed is skipped, and a failed delete is ignored.
 */
#include "maintenance/index_leftovers.h"

#include <string_view>
#include <vector>

#include "job/archive_folders.h"
#include "platform/env.h"
#include "platform/path.h"

namespace dbup::maintenance {

namespace {

// The table a leftover belongs to ("SUBMIT" of "SUBMIT.MDX.dbup-tmp"); empty
// for any other name.
std::string_view LeftoverTable(std::string_view name) {
  const std::string_view suffix = kDurableTempSuffix;
  if (!EndsWithIgnoreCase(name, suffix)) return {};
  const std::string_view index = name.substr(0, name.size() - suffix.size());
  // An index name of four characters or fewer would give an empty table. For example,
  // "SUBMIT.MDX.dbup-tmp" becomes "SUBMIT.MDX" and then "SUBMIT".
  if (index.size() <= 4 || !EndsWithIgnoreCase(index, ".MDX")) return {};
  return index.substr(0, index.size() - 4);
}

void RemoveIn(const std::string& dir) {
  Env* env = Env::Current();
  std::vector<std::string> names;
  if (!env->ListDirectory(dir, ListFilter::kAll, &names).ok()) return;
  for (const std::string& name : names) {
    const std::string_view table = LeftoverTable(name);
    if (table.empty()) continue;
    const std::string dbf = std::string(table) + ".DBF";
    // Checking against the folder's own listing means the .DBF must sit in this folder, not
    // elsewhere.
    for (const std::string& other : names) {
      if (!EqualsIgnoreCase(other, dbf)) continue;
      env->DeleteFile(dir + name);
      break;
    }
  }
}

}  // namespace

void RemoveIndexLeftovers(const std::string& data_dir) {
  const std::string data = WithTrailingSeparator(data_dir);
  RemoveIn(data);
  for (const std::string& folder : ListArchiveFolders(data)) RemoveIn(data + folder);
}

}  // namespace dbup::maintenance
