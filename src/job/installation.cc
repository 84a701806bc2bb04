/*
 * Builds directory paths by appending fixed folder names and a separator to a base folder.
 */
#include "job/installation.h"

#include "platform/path.h"

namespace dbup {

void SetWorkFolders(WorkingDirectories* dirs) {
  // No separator is inserted before the folder name, so install must already end in one.
  dirs->private_dir = dirs->install + kPrivateFolder + kPathSeparator;
  dirs->update = dirs->install + kUpdateFolder + kPathSeparator;
  // Backup derives from update, so update must be set first.
  dirs->backup = dirs->update + kBackupFolder + kPathSeparator;
}

std::string CloneFolderPath(const std::string& server_dir, std::string_view clone_folder) {
  return server_dir + kUpdateFolder + kPathSeparator + kCloneFolder + kPathSeparator +
         std::string(clone_folder) + kPathSeparator;
}

std::string OriginalFolderPath(const std::string& backup_dir) {
  return WithTrailingSeparator(backup_dir) + kOriginalFolder + kPathSeparator;
}

}  // namespace dbup
