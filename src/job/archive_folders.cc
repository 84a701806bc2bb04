/*
 * Walks each archive root below the data folder in kArchiveRoots order and collects the subfolders
 * the environment lists, as relative paths ending in a separator. ListArchiveDirectories then
 * keeps only the folders whose table file exists.
 */
#include "job/archive_folders.h"

#include "job/installation.h"
#include "platform/env.h"
#include "platform/path.h"

namespace dbup {
namespace {

bool IsHiddenFolder(const std::string& name) {
#ifdef _WIN32
  (void)name;  // the search has left hidden folders out already
  return false;
#else
  return !name.empty() && name.front() == '.';
#endif
}

}  // namespace

std::vector<std::string> ListArchiveFolders(const std::string& data_dir, Status* listed) {
  Env* env = Env::Current();
  std::vector<std::string> folders;
  if (listed != nullptr) *listed = Status::OK();
  for (const char* root : kArchiveRoots) {
    std::vector<std::string> names;
    const Status s = env->ListDirectory(data_dir + root, ListFilter::kDirectoriesOnly, &names);
    if (!s.ok()) {
      // NotFound alone does not settle absence, so a second existence check keeps an error on a
      // missing root from being reported.
      const bool absent = s.IsNotFound() || !env->DirectoryExists(data_dir + root);
      // Only the first failure is kept; once *listed holds an error, later roots leave it
      // unchanged.
      if (!absent && listed != nullptr && listed->ok()) *listed = s.WithContext("list");
      continue;
    }
    for (const std::string& name : names) {
      if (IsHiddenFolder(name)) continue;
      // Root "archub92" and name "ARC2019" give "archub92/ARC2019/" with a slash separator.
      folders.push_back(std::string(root) + kPathSeparator + name + kPathSeparator);
    }
  }
  return folders;
}

std::vector<std::string> ListArchiveDirectories(const std::string& data_dir,
                                                const std::string& table_file, Status* listed) {
  std::vector<std::string> list;
  for (std::string& folder : ListArchiveFolders(data_dir, listed)) {
    if (Env::Current()->FileExists(data_dir + folder + table_file))
      list.push_back(std::move(folder));
  }
  return list;
}

}  // namespace dbup
