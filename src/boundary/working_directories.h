// The six working directories every export starts from: three the host's
// installation records in the current user's registry, and three work folders
// below the installation folder that are created when missing.
#pragma once

#include <string>

#include "job/job_context.h"

namespace dbup::boundary {

// Registry key and section of the host's settings.
inline constexpr char kRegistryKey[] = "Software\\Velmora\\Tandril";
inline constexpr char kRegistrySection[] = "General";

// Reads the server, install and data folders (each ending in a separator;
// an empty server folder is the data folder's parent) and sets the work
// folders' names. Creates nothing. False when the registry cannot be read,
// the install or data folder is empty, or the data folder has no parent to
// stand in for an empty server folder.
bool ReadWorkingDirectories(WorkingDirectories* dirs);

// ReadWorkingDirectories, then creates the private, update and backup
// folders. True when all six directories exist. On false the values may be a
// mix of new and old ones and must not be used.
bool FindWorkingDirectories(WorkingDirectories* dirs);

}  // namespace dbup::boundary
