// FaultEnv: an Env that fails chosen file operations and counts every call,
// for tests that prove what a failure at any point leaves behind.
//
// A fault names a kind of operation, a path pattern and the matching call it
// hits: the Nth call of that kind on a matching path fails with the fault's
// Status, either once or from then on (persistently). Operations on an open
// file (read, write, size, truncate, sync, close) match on the path the file
// was opened with. A copy matches on its target as a copy, and on its source
// as an open (a file that cannot be opened cannot be copied); a durable copy
// (onto target + kDurableTempSuffix) matches on the target it replaces. A
// move matches on its source, a rename on its target. Every call is counted
// per kind whether or not a fault is armed, so a test can first count the
// calls of a clean run and then sweep a fault across them.
//
// Beyond single faults it models what a crash test needs: a hook called
// first by every counted call (to stop the process dead at a chosen one), a
// disk that fills past a byte budget, and a power cut that loses every write
// not yet flushed.
//
// Patterns are matched against the whole path: '*' stands for any run of
// characters, '?' for one; the empty pattern matches every path. Both
// separators match each other, so one pattern serves Windows and POSIX.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/env.h"

namespace dbup::testing {

enum class FaultOp {
  kOpen,             // OpenFile (any mode), and the source of a copy
  kCreate,           // OpenFile with OpenMode::kCreate (also counted as kOpen)
  kRead,             // File::ReadAt
  kWrite,            // File::WriteAt
  kSize,             // File::Size and Env::GetFileSize
  kTruncate,         // File::Truncate and Env::TruncateFile
  kSync,             // File::Sync
  kClose,            // File::Close
  kCopy,             // Env::CopyFile, matched on the target
  kMove,             // Env::MoveFile, matched on the source
  kDelete,           // Env::DeleteFile
  kCreateDirectory,  // Env::CreateDirectory
  kListDirectory,    // Env::ListDirectory
  kRename,           // Env::RenameFile, matched on the target
  kSyncDirectory,    // Env::SyncDirectory
  kCount_,
};

// Whether pattern ('*', '?' wildcards; '/' and '\' alike) matches the whole path.
bool PathMatches(const std::string& pattern, const std::string& path);

class FaultEnv : public EnvWrapper {
 public:
  explicit FaultEnv(Env* target = Env::Default()) : EnvWrapper(target) {}

  // Fails the nth (1-based) call of `op` on a path matching `pattern`, and
  // with `persistent` every later matching call too. Several faults may be
  // armed at once; each counts its own matching calls from the moment it
  // is armed.
  void FailNth(FaultOp op, std::string pattern, int nth = 1, bool persistent = false,
               Status status = Status::IOError("injected fault"));
  // Every call of `op` on a matching path, from now on.
  void FailAlways(FaultOp op, std::string pattern,
                  Status status = Status::IOError("injected fault")) {
    FailNth(op, std::move(pattern), 1, true, std::move(status));
  }
  // Disarms every fault; the call counts stay.
  void ClearFaults() { faults_.clear(); }

  // Calls of `op` so far, on any path.
  int calls(FaultOp op) const { return calls_[static_cast<size_t>(op)]; }
  // Calls that some fault made fail.
  int failures() const { return failures_; }
  bool fired() const { return failures_ > 0; }

  // Called by every counted call before the faults are looked at; a Status
  // other than OK fails the call.
  using Hook = std::function<Status(FaultOp op, const std::string& path)>;
  void SetHook(Hook hook) { hook_ = std::move(hook); }

  // A disk with `bytes` free from now on: a write or copy that would grow
  // the files past it fails with "disk full" and writes nothing; a delete
  // frees its file's room. GetFreeSpace reports what is left.
  void SetWriteBudget(uint64_t bytes);
  // Bytes the files have grown by since the budget was set, less what
  // deletes freed.
  int64_t bytes_used() const { return used_; }

  // From now on remembers each file's contents as of its last flush (Sync),
  // so that PowerCut can put back what a power cut would lose: every file
  // written since its last flush returns to its flushed contents, or is
  // removed when it was created since. A rename or move carries the state.
  void TrackUnflushedWrites() { tracking_ = true; }
  void PowerCut();
  // Flushes (File::Sync, SyncDirectory) are counted and modelled but not
  // passed on: a sweep of many runs on a shared machine need not wait for
  // the disk.
  void SkipRealFlushes() { skip_flushes_ = true; }

  // Counts the call and returns the Status of the fault it hits, or OK.
  Status Check(FaultOp op, const std::string& path);
  // Called by the files this Env opens.
  Status Spend(const std::string& path, uint64_t offset, size_t n, File* file);
  void Remember(const std::string& path);
  void Flushed(const std::string& path) { unflushed_.erase(path); }
  bool skips_flushes() const { return skip_flushes_; }

  Status OpenFile(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override;
  Status GetFileSize(const std::string& path, uint64_t* size) override;
  Status CopyFile(const std::string& from, const std::string& to) override;
  Status MoveFile(const std::string& from, const std::string& to) override;
  Status DeleteFile(const std::string& path) override;
  Status TruncateFile(const std::string& path, uint64_t size) override;
  Status CreateDirectory(const std::string& path) override;
  Status ListDirectory(const std::string& path, ListFilter filter,
                       std::vector<std::string>* names) override;
  Status RenameFile(const std::string& from, const std::string& to) override;
  Status SyncDirectory(const std::string& path) override;
  Status GetFreeSpace(const std::string& path, uint64_t* bytes) override;

 private:
  struct Fault {
    FaultOp op;
    std::string pattern;
    int nth;
    bool persistent;
    Status status;
    int seen = 0;
  };

  // Moves the flushed state of `from` to `to`, as a rename carries a file.
  void Carry(const std::string& from, const std::string& to);
  // The room a file takes, where the budget is kept.
  void Free(const std::string& path);

  std::vector<Fault> faults_;
  std::array<int, static_cast<size_t>(FaultOp::kCount_)> calls_{};
  int failures_ = 0;
  Hook hook_;
  bool budgeted_ = false;
  uint64_t budget_ = 0;
  int64_t used_ = 0;  // below zero when more was deleted than written
  bool tracking_ = false;
  bool skip_flushes_ = false;
  struct FlushedState {
    bool existed = false;
    std::string bytes;
  };
  std::map<std::string, FlushedState> unflushed_;
};

}  // namespace dbup::testing
