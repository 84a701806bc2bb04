// MemEnv: an Env whose files live in memory, so a fuzz target can hand the
// engine its input as a file without touching the disk. Files grow only up
// to a limit (a damaged header can ask for writes gigabytes out); past it a
// write fails as a full disk would.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace dbup::fuzz {

class MemEnv : public Env {
 public:
  static constexpr uint64_t kMaxFileSize = 8u << 20;

  // Puts a file (replacing one of the same path).
  void Put(const std::string& path, std::string_view contents);
  // The file's bytes, or null.
  const std::string* Get(const std::string& path) const;

  Status OpenFile(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override;
  bool FileExists(const std::string& path) override;
  Status GetFileSize(const std::string& path, uint64_t* size) override;
  Status CopyFile(const std::string& from, const std::string& to) override;
  Status MoveFile(const std::string& from, const std::string& to) override;
  Status DeleteFile(const std::string& path) override;
  Status TruncateFile(const std::string& path, uint64_t size) override;
  Status RenameFile(const std::string& from, const std::string& to) override;
  Status SyncDirectory(const std::string&) override { return Status::OK(); }
  Status GetFreeSpace(const std::string&, uint64_t* bytes) override {
    *bytes = kMaxFileSize;
    return Status::OK();
  }
  // The parsers take no locks; nothing here asks for one.
  Status LockFile(const std::string& path, std::unique_ptr<FileLock>*) override {
    return Status::NotSupported(path + ": no locks in memory");
  }
  bool DirectoryExists(const std::string& path) override;
  Status CreateDirectory(const std::string& path) override;
  Status ListDirectory(const std::string& path, ListFilter filter,
                       std::vector<std::string>* names) override;
  std::string ShortPath(const std::string& path) override { return path; }

 private:
  std::map<std::string, std::shared_ptr<std::string>> files_;
};

}  // namespace dbup::fuzz
