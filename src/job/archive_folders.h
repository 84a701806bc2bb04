// The claim archive folders of a data folder: every folder directly below
// one of the archive roots, as the update steps and the reindex both visit
// them.
#pragma once

#include <string>
#include <vector>

#include "platform/status.h"

namespace dbup {

// Every archive folder, relative to data_dir and ending in a separator
// ("archub92/ARC2019/"): those below "archub92" first, then those below
// "arch1500", each root's in name order. A missing root contributes nothing.
// Hidden folders are no archives: Windows' directory search leaves out
// hidden and system folders itself, and on POSIX a name starting with a dot
// is what hides one, so both platforms visit the same archives.
//
// A root that exists but cannot be read leaves archives out that may need
// the work: its failure goes to *listed (when given; OK otherwise), and the
// list holds the folders found.
std::vector<std::string> ListArchiveFolders(const std::string& data_dir, Status* listed = nullptr);

// The archive folders that hold table_file ("bcclaim.dbf").
std::vector<std::string> ListArchiveDirectories(const std::string& data_dir,
                                                const std::string& table_file,
                                                Status* listed = nullptr);

}  // namespace dbup
