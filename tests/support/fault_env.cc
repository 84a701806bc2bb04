#include "support/fault_env.h"

#include <utility>

#include "platform/path.h"

namespace dbup::testing {
namespace {

// An open file whose every operation is checked against the faults first.
class FaultFile : public File {
 public:
  FaultFile(FaultEnv* env, std::string path, std::unique_ptr<File> file)
      : env_(env), path_(std::move(path)), file_(std::move(file)) {}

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
    return s.ok() ? file_->WriteAt(offset, data, n) : s;
  }
  Status Size(uint64_t* size) override {
    Status s = env_->Check(FaultOp::kSize, path_);
    return s.ok() ? file_->Size(size) : s;
  }
  Status Truncate(uint64_t size) override {
    Status s = env_->Check(FaultOp::kTruncate, path_);
    return s.ok() ? file_->Truncate(size) : s;
  }
  Status Sync() override {
    Status s = env_->Check(FaultOp::kSync, path_);
    return s.ok() ? file_->Sync() : s;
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

Status FaultEnv::Check(FaultOp op, const std::string& path) {
  ++calls_[static_cast<size_t>(op)];
  Status result;
  for (Fault& fault : faults_) {
    if (fault.op != op || !PathMatches(fault.pattern, path)) continue;
    ++fault.seen;
    const bool hit = fault.persistent ? fault.seen >= fault.nth : fault.seen == fault.nth;
    if (hit && result.ok()) result = fault.status;
  }
  if (!result.ok()) ++failures_;
  return result;
}

Status FaultEnv::OpenFile(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) {
  Status s = Check(FaultOp::kOpen, path);
  if (s.ok() && mode == OpenMode::kCreate) s = Check(FaultOp::kCreate, path);
  if (!s.ok()) return s;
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
  Status s = Check(FaultOp::kCopy, to);
  if (s.ok()) s = Check(FaultOp::kOpen, from);
  return s.ok() ? target()->CopyFile(from, to) : s;
}

Status FaultEnv::MoveFile(const std::string& from, const std::string& to) {
  Status s = Check(FaultOp::kMove, from);
  return s.ok() ? target()->MoveFile(from, to) : s;
}

Status FaultEnv::DeleteFile(const std::string& path) {
  Status s = Check(FaultOp::kDelete, path);
  return s.ok() ? target()->DeleteFile(path) : s;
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
    names->clear();
    return s;
  }
  return target()->ListDirectory(path, filter, names);
}

}  // namespace dbup::testing
