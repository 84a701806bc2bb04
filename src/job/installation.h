// The folders of a host installation, named once.
//
// The registry gives the server, install and data folders; everything else
// is a fixed name below one of them: the work folders below the install
// folder, the clone folders below the server folder, the claim archive roots
// below the data folder, and the run's first backup below a backup folder.
// Every directory value ends in the separator.
#pragma once

#include <string>
#include <string_view>

#include "job/job_context.h"

namespace dbup {

inline constexpr char kProgramFileName[] = "TANDRIL.EXE";
inline constexpr char kConfigFileName[] = "TANDRIL.INI";
inline constexpr char kRunLogFileName[] = "dbup.log";  // in the backup folder: one entry per run

inline constexpr char kPrivateFolder[] = "private";    // below install: the charge dump
inline constexpr char kUpdateFolder[] = "update";      // below install: work area; below server
inline constexpr char kBackupFolder[] = "backup";      // below install's update folder
inline constexpr char kCloneFolder[] = "clone";        // below server's update folder
inline constexpr char kOriginalFolder[] = "original";  // below a backup folder

// The update's run journal, in the backup folder, and the lock a run holds,
// in the update folder.
inline constexpr char kRunJournalFileName[] = "dbup-run.jnl";
inline constexpr char kRunLockFileName[] = "dbup.lck";

// The claim archive roots below the data folder, in the order they are searched.
inline constexpr const char* kArchiveRoots[] = {"archub92", "arch1500"};

// Sets the private, update and backup folders from dirs->install.
void SetWorkFolders(WorkingDirectories* dirs);

// server + "update/clone/" + folder + separator: the folder holding a step's
// empty new-structure tables ("updt0036").
std::string CloneFolderPath(const std::string& server_dir, std::string_view clone_folder);

// backup_dir + "original/": where a run keeps its first backup of a table.
std::string OriginalFolderPath(const std::string& backup_dir);

}  // namespace dbup
