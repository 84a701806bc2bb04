/*
 * Reads the server, install and data directories from the current user's registry key and
 * completes the set with SetWorkFolders; FindWorkingDirectories then creates any missing work
 * folders and checks that all six exist, with every failure reported as a plain false.
 */
#include "boundary/working_directories.h"

#include <memory>

#include "job/installation.h"
#include "platform/env.h"
#include "platform/path.h"
#include "platform/registry.h"

namespace dbup::boundary {

namespace {

bool ReadDirectory(RegistryKey& key, const char* name, std::string* dir) {
  std::string value;
  // A missing or unreadable value fails the whole read, while an empty one is kept and judged
  // below.
  if (!key.ReadString(kRegistrySection, name, &value).ok()) return false;
  *dir = WithTrailingSeparator(value);
  return true;
}

// The parent of a directory ending in a separator, with its separator;
// "" when there is none.
std::string ParentDirectory(const std::string& dir) {
  std::string parent = dir.substr(0, dir.size() - 1);
  while (!parent.empty() && parent.back() != kPathSeparator) parent.pop_back();
  return parent;
}

}  // namespace

bool ReadWorkingDirectories(WorkingDirectories* dirs) {
  std::unique_ptr<RegistryKey> key;
  if (!OpenCurrentUserKey(kRegistryKey, &key).ok()) return false;
  if (!ReadDirectory(*key, "ServerDirectory", &dirs->server) ||
      !ReadDirectory(*key, "InstallDirectory", &dirs->install) ||
      !ReadDirectory(*key, "DataDirectory", &dirs->data)) {
    return false;
  }
  key.reset();

  if (dirs->install.empty() || dirs->data.empty()) return false;
  // Only the server directory may be empty, and it then defaults to the data directory's parent.
  if (dirs->server.empty()) {
    dirs->server = ParentDirectory(dirs->data);
    if (dirs->server.empty()) return false;
  }
  SetWorkFolders(dirs);
  return true;
}

bool FindWorkingDirectories(WorkingDirectories* dirs) {
  if (!ReadWorkingDirectories(dirs)) return false;
  Env* env = Env::Current();
  for (const std::string* work : {&dirs->private_dir, &dirs->update, &dirs->backup}) {
    // A failed creation is not checked here; the loop below reports it as a missing folder.
    if (!env->DirectoryExists(*work)) CreateDirectoryPath(*work);
  }
  for (const std::string* dir : {&dirs->server, &dirs->install, &dirs->data, &dirs->private_dir,
                                 &dirs->update, &dirs->backup}) {
    if (!env->DirectoryExists(*dir)) return false;
  }
  return true;
}

}  // namespace dbup::boundary
