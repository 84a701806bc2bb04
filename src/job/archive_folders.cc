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

std::vector<std::string> ListArchiveFolders(const std::string& data_dir) {
  Env* env = Env::Current();
  std::vector<std::string> folders;
  for (const char* root : kArchiveRoots) {
    std::vector<std::string> names;
    if (!env->ListDirectory(data_dir + root, ListFilter::kDirectoriesOnly, &names).ok()) continue;
    for (const std::string& name : names) {
      if (IsHiddenFolder(name)) continue;
      folders.push_back(std::string(root) + kPathSeparator + name + kPathSeparator);
    }
  }
  return folders;
}

std::vector<std::string> ListArchiveDirectories(const std::string& data_dir,
                                                const std::string& table_file) {
  std::vector<std::string> list;
  for (std::string& folder : ListArchiveFolders(data_dir)) {
    if (Env::Current()->FileExists(data_dir + folder + table_file))
      list.push_back(std::move(folder));
  }
  return list;
}

}  // namespace dbup
