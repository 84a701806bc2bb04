// FaultEnv: an Env that fails chosen file operations and counts every call,
// for tests that prove what a failure at any point leaves behind.
//
// A fault names a kind of operation, a path pattern and the matching call it
// hits: the Nth call of that kind on a matching path fails with the fault's
// Status, either once or from then on (persistently). Operations on an open
// file (read, write, size, truncate, sync, close) match on the path the file
// was opened with. A copy matches on its target as a copy, and on its source
// as an open (a file that cannot be opened cannot be copied); a move matches
// on its source. Every call is counted per kind whether or not a fault is
// armed, so a test can first count the calls of a clean run and then sweep a
// fault across them.
//
// Patterns are matched against the whole path: '*' stands for any run of
// characters, '?' for one; the empty pattern matches every path. Both
// separators match each other, so one pattern serves Windows and POSIX.
#pragma once

#include <array>
#include <cstddef>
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

  // Counts the call and returns the Status of the fault it hits, or OK.
  Status Check(FaultOp op, const std::string& path);

  Status OpenFile(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override;
  Status GetFileSize(const std::string& path, uint64_t* size) override;
  Status CopyFile(const std::string& from, const std::string& to) override;
  Status MoveFile(const std::string& from, const std::string& to) override;
  Status DeleteFile(const std::string& path) override;
  Status TruncateFile(const std::string& path, uint64_t size) override;
  Status CreateDirectory(const std::string& path) override;
  Status ListDirectory(const std::string& path, ListFilter filter,
                       std::vector<std::string>* names) override;

 private:
  struct Fault {
    FaultOp op;
    std::string pattern;
    int nth;
    bool persistent;
    Status status;
    int seen = 0;
  };

  std::vector<Fault> faults_;
  std::array<int, static_cast<size_t>(FaultOp::kCount_)> calls_{};
  int failures_ = 0;
};

}  // namespace dbup::testing
