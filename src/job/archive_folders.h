// The claim archive folders of a data folder: every folder directly below
// one of the archive roots, as the update steps and the reindex both visit
// them.
#pragma once

#include <string>
#include <vector>

namespace dbup {

// Every archive folder, relative to data_dir and ending in a separator
// ("archub92/ARC2019/"): those below "archub92" first, then those below
// "arch1500", each root's in name order. A missing root contributes nothing.
// Hidden folders are no archives: Windows' directory search leaves out
// hidden and system folders itself, and on POSIX a name starting with a dot
// is what hides one, so both platforms visit the same archives.
std::vector<std::string> ListArchiveFolders(const std::string& data_dir);

// The archive folders that hold table_file ("bcclaim.dbf").
std::vector<std::string> ListArchiveDirectories(const std::string& data_dir,
                                                const std::string& table_file);

}  // namespace dbup
