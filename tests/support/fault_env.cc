/*
 * Wraps another Env so that each file operation first passes Check, which counts it, runs the hook
 * and applies the armed faults. FaultFile routes the calls on an open file back through the same
 * FaultEnv. It applies them under the path the file was opened with. Writes and copies are charged
 * against an optional byte budget through Spend and Free. With tracking on, Remember records a
 * file's contents just before its first change since the last flush. Flushed drops that record,
 * Carry moves it with a rename or move, and PowerCut writes the recorded contents back.
 */
#include "support/fault_env.h"

#include <algorithm>
#include <utility>

#include "platform/path.h"

namespace dbup::testing {
namespace {

// An open file whose every operation is checked against the faults first.
class FaultFile : public File {
 public:
  FaultFile(FaultEnv* env, std::string path, std::unique_ptr<File> file)
      : env_(env), path_(std::move(path)), file_(std::move(file)) {}

  // A faulted read reports 0 bytes, so a caller that looks only at bytes_read still sees nothing
  // read.
  Status ReadAt(uint64_t offset, size_t n, char* buf, size_t* bytes_read) override {
    Status s = env_->Check(FaultOp::kRead, path_);
    if (!s.ok()) {
      *bytes_read = 0;
      return s;
    }
    return file_->ReadAt(offset, n, buf, bytes_read);
  }
  Status WriteAt(uint64_t offset, const char* data, size_t n) override {
    Status s = env_->Check(FaultOp::kWrite, path_);
    // The budget is charged before anything is written, so a disk-full write leaves the file
    // untouched.
    if (s.ok()) s = env_->Spend(path_, offset, n, file_.get());
    if (!s.ok()) return s;
    // Remember runs before the real write, so it records the contents from before this write.
    env_->Remember(path_);
    return file_->WriteAt(offset, data, n);
  }
  Status Size(uint64_t* size) override {
    Status s = env_->Check(FaultOp::kSize, path_);
    return s.ok() ? file_->Size(size) : s;
  }
  Status Truncate(uint64_t size) override {
    Status s = env_->Check(FaultOp::kTruncate, path_);
    if (!s.ok()) return s;
    env_->Remember(path_);
    return file_->Truncate(size);
  }
  Status Sync() override {
    Status s = env_->Check(FaultOp::kSync, path_);
    // With real flushes skipped, a sync that passes Check still counts as a flush for PowerCut.
    if (s.ok() && !env_->skips_flushes()) s = file_->Sync();
    if (s.ok()) env_->Flushed(path_);
    return s;
  }
  Status Close() override {
    // The file is closed either way, as a failed close leaves no handle.
    Status s = env_->Check(FaultOp::kClose, path_);
    Status closed = file_->Close();
    return s.ok() ? closed : s;
  }

 private:
  FaultEnv* env_;
  std::string path_;
  std::unique_ptr<File> file_;
};

}  // namespace

// An empty pattern matches every path; "*.mdx" against "a.dbf" matches up to '.', fails at 'd',
// and backtracks until the path runs out, giving false.
bool PathMatches(const std::string& pattern, const std::string& path) {
  if (pattern.empty()) return true;
  // Iterative wildcard match with one backtrack point for the last '*'.
  size_t p = 0, s = 0, star = std::string::npos, resume = 0;
  while (s < path.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = s;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == path[s] ||
                                      (IsPathSeparator(pattern[p]) && IsPathSeparator(path[s])))) {
      ++p;
      ++s;
    } else if (star != std::string::npos) {
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

void FaultEnv::FailNth(FaultOp op, std::string pattern, int nth, bool persistent, Status status) {
  faults_.push_back(Fault{op, std::move(pattern), nth, persistent, std::move(status)});
}

// The call is counted before the hook and the faults, so counts include the calls that fail.
Status FaultEnv::Check(FaultOp op, const std::string& path) {
  ++calls_[static_cast<size_t>(op)];
  if (hook_) {
    Status hooked = hook_(op, path);
    // A hook failure returns at once, so no fault's seen count advances for that call.
    if (!hooked.ok()) {
      ++failures_;
      return hooked;
    }
  }
  Status result;
  // Every matching fault advances its count, even after an earlier fault has hit; the first hit in
  // arming order gives the Status.
  for (Fault& fault : faults_) {
    if (fault.op != op || !PathMatches(fault.pattern, path)) continue;
    ++fault.seen;
    // With nth 3, a one-off fault fails only the 3rd matching call, and a persistent one fails the
    // 3rd and every call after it.
    const bool hit = fault.persistent ? fault.seen >= fault.nth : fault.seen == fault.nth;
    if (hit && result.ok()) result = fault.status;
  }
  if (!result.ok()) ++failures_;
  return result;
}

Status FaultEnv::OpenFile(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) {
  Status s = Check(FaultOp::kOpen, path);
  // A create is checked as an open first, and only reaches the kCreate faults if that open passed.
  if (s.ok() && mode == OpenMode::kCreate) s = Check(FaultOp::kCreate, path);
  if (!s.ok()) return s;
  // The state is recorded before the target opens the file, so PowerCut restores the file as it
  // was before this open.
  if (mode != OpenMode::kReadOnly) Remember(path);
  std::unique_ptr<File> inner;
  s = target()->OpenFile(path, mode, &inner);
  if (!s.ok()) return s;
  *file = std::make_unique<FaultFile>(this, path, std::move(inner));
  return s;
}

Status FaultEnv::GetFileSize(const std::string& path, uint64_t* size) {
  Status s = Check(FaultOp::kSize, path);
  return s.ok() ? target()->GetFileSize(path, size) : s;
}

Status FaultEnv::CopyFile(const std::string& from, const std::string& to) {
  const std::string_view temp = kDurableTempSuffix;
  // A copy onto "t.dbf" plus the temp suffix is checked as a copy onto "t.dbf".
  const std::string onto = to.ends_with(temp) ? to.substr(0, to.size() - temp.size()) : to;
  Status s = Check(FaultOp::kCopy, onto);
  if (s.ok()) s = Check(FaultOp::kOpen, from);
  if (!s.ok()) return s;
  if (budgeted_) {
    uint64_t size = 0;
    target()->GetFileSize(from, &size);
    // The whole source size is charged; Free then credits back the room of any file already at
    // `to`.
    if (used_ + static_cast<int64_t>(size) > static_cast<int64_t>(budget_)) {
      return Status::IOError(to + ": disk full");
    }
    Free(to);
    used_ += static_cast<int64_t>(size);
  }
  Remember(to);
  return target()->CopyFile(from, to);
}

Status FaultEnv::MoveFile(const std::string& from, const std::string& to) {
  Status s = Check(FaultOp::kMove, from);
  if (!s.ok()) return s;
  s = target()->MoveFile(from, to);
  if (s.ok()) Carry(from, to);
  return s;
}

Status FaultEnv::RenameFile(const std::string& from, const std::string& to) {
  Status s = Check(FaultOp::kRename, to);
  if (!s.ok()) return s;
  // The file being replaced gives up its room before the rename.
  Free(to);
  s = target()->RenameFile(from, to);
  if (s.ok()) Carry(from, to);
  return s;
}

Status FaultEnv::DeleteFile(const std::string& path) {
  Status s = Check(FaultOp::kDelete, path);
  if (!s.ok()) return s;
  uint64_t size = 0;
  // The size is read before deleting, because afterwards the file is gone.
  const bool sized = budgeted_ && target()->GetFileSize(path, &size).ok();
  s = target()->DeleteFile(path);
  if (s.ok() && sized) used_ -= static_cast<int64_t>(size);
  return s;
}

Status FaultEnv::SyncDirectory(const std::string& path) {
  Status s = Check(FaultOp::kSyncDirectory, path);
  // A faulted sync returns its fault; with flushes skipped, a passing sync returns OK without
  // reaching the disk.
  return s.ok() && !skip_flushes_ ? target()->SyncDirectory(path) : s;
}

Status FaultEnv::GetFreeSpace(const std::string& path, uint64_t* bytes) {
  if (!budgeted_) return target()->GetFreeSpace(path, bytes);
  // used_ can be negative after deletes, so more than the budget can be left; with budget 100 and
  // 120 used, 0 is reported.
  const int64_t left = static_cast<int64_t>(budget_) - used_;
  *bytes = left > 0 ? static_cast<uint64_t>(left) : 0;
  return Status::OK();
}

void FaultEnv::SetWriteBudget(uint64_t bytes) {
  budgeted_ = true;
  budget_ = bytes;
  // Starts counting from 0, so only growth from now on is charged.
  used_ = 0;
}

Status FaultEnv::Spend(const std::string& path, uint64_t offset, size_t n, File* file) {
  if (!budgeted_) return Status::OK();
  uint64_t size = 0;
  // A file whose size cannot be read is treated as empty, so the whole span up to `end` counts as
  // growth.
  if (!file->Size(&size).ok()) size = 0;
  const uint64_t end = offset + n;
  // A 20-byte write at offset 90 into a 100-byte file grows it by 10; a write wholly inside the
  // file grows it by 0.
  const int64_t growth = end > size ? static_cast<int64_t>(end - size) : 0;
  if (used_ + growth > static_cast<int64_t>(budget_)) return Status::IOError(path + ": disk full");
  used_ += growth;
  return Status::OK();
}

void FaultEnv::Free(const std::string& path) {
  uint64_t size = 0;
  if (budgeted_ && target()->GetFileSize(path, &size).ok()) used_ -= static_cast<int64_t>(size);
}

void FaultEnv::Remember(const std::string& path) {
  // The first record since the last flush is kept, so later writes do not overwrite the flushed
  // contents.
  if (!tracking_ || unflushed_.count(path) != 0) return;
  FlushedState state;
  std::unique_ptr<File> file;
  // A file that cannot be opened keeps existed false, and PowerCut deletes it.
  if (target()->OpenFile(path, OpenMode::kReadOnly, &file).ok()) {
    uint64_t size = 0;
    size_t got = 0;
    state.existed = file->Size(&size).ok();
    state.bytes.resize(size);
    if (!file->ReadAt(0, size, state.bytes.data(), &got).ok()) got = 0;
    state.bytes.resize(got);
  }
  unflushed_[path] = std::move(state);
}

void FaultEnv::Carry(const std::string& from, const std::string& to) {
  if (!tracking_) return;
  auto it = unflushed_.find(from);
  // When `from` has no pending record, the file now at `to` has nothing to lose, so any record of
  // the file it replaced is dropped.
  if (it == unflushed_.end()) {
    unflushed_.erase(to);
    return;
  }
  unflushed_[to] = std::move(it->second);
  unflushed_.erase(it);
}

void FaultEnv::PowerCut() {
  for (const auto& [path, state] : unflushed_) {
    // A file created since its last flush is removed outright.
    if (!state.existed) {
      target()->DeleteFile(path);
      continue;
    }
    std::unique_ptr<File> file;
    // Restore errors are ignored, so PowerCut restores every file it can.
    if (!target()->OpenFile(path, OpenMode::kCreate, &file).ok()) continue;
    file->WriteAt(0, state.bytes.data(), state.bytes.size());
    file->Close();
  }
  unflushed_.clear();
}

Status FaultEnv::TruncateFile(const std::string& path, uint64_t size) {
  Status s = Check(FaultOp::kTruncate, path);
  return s.ok() ? target()->TruncateFile(path, size) : s;
}

Status FaultEnv::CreateDirectory(const std::string& path) {
  Status s = Check(FaultOp::kCreateDirectory, path);
  return s.ok() ? target()->CreateDirectory(path) : s;
}

Status FaultEnv::ListDirectory(const std::string& path, ListFilter filter,
                               std::vector<std::string>* names) {
  Status s = Check(FaultOp::kListDirectory, path);
  if (!s.ok()) {
    // On a fault the list is emptied, so the caller never sees names left from an earlier listing.
    names->clear();
    return s;
  }
  return target()->ListDirectory(path, filter, names);
}

}  // namespace dbup::testing
