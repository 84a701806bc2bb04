#include "update/table_files.h"

#include "platform/env.h"
#include "platform/path.h"
#include "platform/text.h"

namespace dbup::update {
namespace {

// Records why a file is still there: the failed operation's own Status, or,
// when the operation reported success, the file's survival itself.
bool StillThere(const std::string& operation, const std::string& path, const Status& s,
                Status* detail) {
  if (detail != nullptr) {
    *detail = s.ok() ? Status::IOError(path + ": still exists") : s;
    *detail = detail->WithContext(operation);
  }
  return false;
}

bool IsMemo(const char* ext) {
  return std::string_view(ext) == ".dbt";
}

}  // namespace

bool BackedUpTables::Contains(const std::string& key) const {
  return keys_.count(AsciiUpper(key)) != 0;
}

void BackedUpTables::Add(const std::string& key) {
  keys_.insert(AsciiUpper(key));
}

Status BackedUpTables::FlushSwappedIn() {
  Env* env = Env::Current();
  Status first;
  std::set<std::string> folders;
  // A later structure may have dropped a file (a memo file) of the table.
  const std::vector<std::string> swapped(swapped_in_.begin(), swapped_in_.end());
  const std::vector<bool> exists = env->FilesExist(swapped);
  std::vector<std::string> present;
  for (size_t i = 0; i < swapped.size(); ++i) {
    if (exists[i]) present.push_back(swapped[i]);
  }
  // Written all at once, the files are mostly on disk before the first flush
  // waits, instead of one after the other.
  for (const std::string& path : present) env->StartWriteback(path);
  for (const std::string& path : present) {
    const Status s = FlushFile(path);
    if (!s.ok() && first.ok()) first = s.WithContext("flush " + path);
    folders.insert(std::string(DirName(path)));
  }
  for (const std::string& folder : folders) {
    const Status s = env->SyncDirectory(folder);
    if (!s.ok() && first.ok()) first = s.WithContext("flush the folder " + folder);
  }
  if (first.ok()) swapped_in_.clear();
  return first;
}

TableFiles FilesOf(const StepRow& row, const char* table) {
  return TableFiles{table, Extensions(row.files), row.files == FileSet::kDbfOptionalDbtMdx};
}

bool DeleteTableFiles(const TableFiles& table, const std::string& dir, bool backup_mode,
                      BackedUpTables* backed_up, Status* detail) {
  Env* env = Env::Current();
  const std::string d = WithTrailingSeparator(dir);
  // Each name's existence is asked before anything is deleted or moved: the
  // deletes and moves between touch none of the other names.
  const auto paths = [&](const std::string& folder, const char* suffix = "") {
    std::vector<std::string> out;
    for (const char* ext : table.extensions) out.push_back(folder + table.base + ext + suffix);
    return out;
  };
  if (backup_mode && backed_up != nullptr) {
    const std::string key = d + table.base;
    const std::string original = OriginalFolderPath(d);
    if (!backed_up->Contains(key)) {
      // A copy in original from an earlier run must never be restored by
      // this one; one that cannot be removed would be, so it fails the step.
      const std::vector<std::string> stale = paths(original);
      const std::vector<bool> present = env->FilesExist(stale);
      for (size_t i = 0; i < stale.size(); ++i) {
        if (!present[i]) continue;
        const Status s = env->DeleteFile(stale[i]);
        if (env->FileExists(stale[i])) return StillThere("delete", stale[i], s, detail);
      }
      backed_up->Add(key);
    } else if (!env->FileExists(original + table.base + ".dbf")) {
      CreateDirectoryPath(original);
      const std::vector<std::string> from = paths(d);
      const std::vector<bool> present = env->FilesExist(from);
      for (size_t i = 0; i < from.size(); ++i) {
        if (!present[i]) continue;
        // This is the only copy of the table from before the run; deleting
        // it after a failed move would leave the rollback nothing to restore.
        const Status s = env->MoveFile(from[i], original + table.base + table.extensions[i]);
        if (!s.ok() && env->FileExists(from[i])) {
          return StillThere("move to " + original, from[i], s, detail);
        }
      }
      // The backup folder's copy is about to be replaced; the moved one must
      // be on disk first.
      env->SyncDirectory(original);
    }
  }
  // What an index rebuild or a durable copy cut off before its rename left
  // beside each file; one that stays is overwritten by the next such write.
  std::vector<std::string> files = paths(d);
  std::vector<std::string> asked = paths(d, kDurableTempSuffix);
  asked.insert(asked.end(), files.begin(), files.end());
  const std::vector<bool> present = env->FilesExist(asked);
  Status failed;
  // Only a file that was there can still be: nothing here creates one.
  std::vector<std::string> deleted;
  for (size_t i = 0; i < files.size(); ++i) {
    if (present[i]) env->DeleteFile(asked[i]);
    if (!present[files.size() + i]) continue;
    const Status s = env->DeleteFile(files[i]);
    if (!s.ok() && failed.ok()) failed = s;
    deleted.push_back(files[i]);
  }
  if (deleted.empty()) return true;
  const std::vector<bool> left = env->FilesExist(deleted);
  for (size_t i = 0; i < deleted.size(); ++i) {
    if (left[i]) return StillThere("delete", deleted[i], failed, detail);
  }
  return true;
}

StagedCopies::~StagedCopies() {
  RemoveStaged();
}

void StagedCopies::LeaveUnflushed(const std::string& dir, const std::string& base) {
  unflushed_.insert(WithTrailingSeparator(dir) + base);
}

Status StagedCopies::Add(const std::string& from, const std::string& to) {
  // A table's files differ only in their extension; a target named another
  // way than dir + base + extension is flushed, the safe side.
  const size_t dot = to.rfind('.');
  const bool flush = dot == std::string::npos || unflushed_.count(to.substr(0, dot)) == 0;
  targets_.push_back(Target{to, flush});
  return Env::Current()->CopyFile(from, to + kDurableTempSuffix);
}

Status StagedCopies::Commit() {
  Env* env = Env::Current();
  Status s;
  std::set<std::string> folders;
  while (committed_ < targets_.size()) {
    const auto& [target, flush] = targets_[committed_];
    // A rename does not carry unwritten data with it.
    if (flush) s = FlushFile(target + kDurableTempSuffix);
    if (s.ok()) s = env->RenameFile(target + kDurableTempSuffix, target);
    if (!s.ok()) {
      s = s.WithContext("copy to " + target);
      break;
    }
    if (flush) folders.insert(std::string(DirName(target)));
    ++committed_;
  }
  // Renames that happened must survive a power cut before anything relies
  // on the copies, also when a later one failed.
  for (const std::string& folder : folders) {
    const Status synced = env->SyncDirectory(folder);
    if (s.ok() && !synced.ok()) s = synced.WithContext("flush the folder " + folder);
  }
  if (!s.ok()) RemoveStaged();
  return s;
}

void StagedCopies::RemoveStaged() {
  Env* env = Env::Current();
  for (; committed_ < targets_.size(); ++committed_) {
    const std::string temp = targets_[committed_].path + kDurableTempSuffix;
    if (env->FileExists(temp)) env->DeleteFile(temp);
  }
}

bool CopyTableFiles(const TableFiles& table, const std::string& from, const std::string& to,
                    Status* detail, Transfer how, StagedCopies* staged) {
  Env* env = Env::Current();
  const std::string source = WithTrailingSeparator(from) + table.base;
  const std::string target = WithTrailingSeparator(to) + table.base;
  for (const char* ext : table.extensions) {
    if (table.memo_optional && IsMemo(ext) && !env->FileExists(source + ext)) continue;
    Status s;
    switch (how) {
      case Transfer::kCopy:
        s = staged != nullptr ? staged->Add(source + ext, target + ext)
                              : CopyFileDurably(source + ext, target + ext);
        break;
      case Transfer::kWorkCopy:
        s = env->CopyFile(source + ext, target + ext);
        break;
      case Transfer::kMove:
        s = MoveFileUnflushed(source + ext, target + ext);
        break;
    }
    if (!s.ok()) {
      if (detail != nullptr)
        *detail = s.WithContext("copy " + source + ext + " to " + target + ext);
      return false;
    }
  }
  return true;
}

bool RestoreTableFiles(const TableFiles& table, const std::string& backup_dir,
                       const std::string& data_dir) {
  Env* env = Env::Current();
  const std::string backup = WithTrailingSeparator(backup_dir);
  const std::string original = OriginalFolderPath(backup);
  const std::string source = env->FileExists(original + table.base + ".dbf") ? original : backup;
  bool all = true;
  for (const char* ext : table.extensions) {
    const std::string from = source + table.base + ext;
    if (table.memo_optional && IsMemo(ext) && !env->FileExists(from)) continue;
    if (!CopyFileDurably(from, WithTrailingSeparator(data_dir) + table.base + ext).ok()) {
      all = false;
    }
  }
  return all;
}

}  // namespace dbup::update
