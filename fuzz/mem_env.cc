/*
 * An in-memory Env for the fuzz targets that maps each path to a shared string and hands out
 * MemFile handles on that string. Writes through a handle change the same bytes that Get and the
 * other Env calls see, and they stay after the handle closes. Put, kCreate and CopyFile install a
 * new string, so handles opened earlier keep the old bytes. Every file sits in one flat namespace
 * with no folders, and no write or truncate may grow a file past kMaxFileSize.
 */
#include "mem_env.h"

#include <algorithm>
#include <cstring>

namespace dbup::fuzz {

namespace {

class MemFile : public File {
 public:
  explicit MemFile(std::shared_ptr<std::string> data) : data_(std::move(data)) {}

  Status ReadAt(uint64_t offset, size_t n, char* buf, size_t* bytes_read) override {
    *bytes_read = 0;
    // A read at or past the end returns OK with zero bytes, and a read that crosses the end is cut
    // short, so a reader must check bytes_read rather than the status.
    if (offset >= data_->size()) return Status::OK();
    *bytes_read = std::min<uint64_t>(n, data_->size() - offset);
    std::memcpy(buf, data_->data() + offset, *bytes_read);
    return Status::OK();
  }
  Status WriteAt(uint64_t offset, const char* data, size_t n) override {
    // The order of the tests keeps the sum from overflowing: offset is bounded first, so
    // kMaxFileSize - offset cannot wrap.
    if (offset > MemEnv::kMaxFileSize || n > MemEnv::kMaxFileSize - offset) {
      return Status::IOError("no space left in the fuzzing environment");
    }
    // A write past the end grows the file and fills the gap with zero bytes.
    if (data_->size() < offset + n) data_->resize(offset + n, '\0');
    std::memcpy(data_->data() + offset, data, n);
    return Status::OK();
  }
  Status Size(uint64_t* size) override {
    *size = data_->size();
    return Status::OK();
  }
  Status Truncate(uint64_t size) override {
    if (size > MemEnv::kMaxFileSize) return Status::IOError("too large");
    // Truncate can also grow the file, filling the new bytes with zeros.
    data_->resize(size, '\0');
    return Status::OK();
  }
  Status Sync() override { return Status::OK(); }
  Status Close() override { return Status::OK(); }

 private:
  std::shared_ptr<std::string> data_;
};

}  // namespace

void MemEnv::Put(const std::string& path, std::string_view contents) {
  files_[path] = std::make_shared<std::string>(contents);
}

const std::string* MemEnv::Get(const std::string& path) const {
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : it->second.get();
}

Status MemEnv::OpenFile(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) {
  auto it = files_.find(path);
  // kCreate always replaces any existing entry with a new empty string, whether or not the path
  // existed; handles already open keep the old contents.
  if (mode == OpenMode::kCreate) {
    auto data = std::make_shared<std::string>();
    files_[path] = data;
    *file = std::make_unique<MemFile>(data);
    return Status::OK();
  }
  // All modes other than kCreate need the path to exist already.
  if (it == files_.end()) return Status::NotFound(path);
  *file = std::make_unique<MemFile>(it->second);
  return Status::OK();
}

bool MemEnv::FileExists(const std::string& path) {
  return files_.count(path) != 0;
}

Status MemEnv::GetFileSize(const std::string& path, uint64_t* size) {
  auto it = files_.find(path);
  if (it == files_.end()) return Status::NotFound(path);
  *size = it->second->size();
  return Status::OK();
}

Status MemEnv::CopyFile(const std::string& from, const std::string& to) {
  auto it = files_.find(from);
  if (it == files_.end()) return Status::NotFound(from);
  // The copy is deep, so later writes to either file do not show in the other. An existing target
  // is replaced.
  files_[to] = std::make_shared<std::string>(*it->second);
  return Status::OK();
}

Status MemEnv::MoveFile(const std::string& from, const std::string& to) {
  auto it = files_.find(from);
  if (it == files_.end()) return Status::NotFound(from);
  // Unlike RenameFile, MoveFile refuses to replace an existing target.
  if (files_.count(to) != 0) return Status::IOError(to + ": target exists");
  // The same shared string moves to the new name, so handles still open follow the file.
  auto data = it->second;
  files_.erase(it);
  files_[to] = std::move(data);
  return Status::OK();
}

Status MemEnv::RenameFile(const std::string& from, const std::string& to) {
  auto it = files_.find(from);
  if (it == files_.end()) return Status::NotFound(from);
  auto data = it->second;
  files_.erase(it);
  files_[to] = std::move(data);
  return Status::OK();
}

Status MemEnv::DeleteFile(const std::string& path) {
  // A missing path gives NotFound instead of being ignored.
  return files_.erase(path) != 0 ? Status::OK() : Status::NotFound(path);
}

Status MemEnv::TruncateFile(const std::string& path, uint64_t size) {
  auto it = files_.find(path);
  if (it == files_.end()) return Status::NotFound(path);
  if (size > kMaxFileSize) return Status::IOError("too large");
  it->second->resize(size, '\0');
  return Status::OK();
}

// One flat folder: every file is in it, and there is no other.
bool MemEnv::DirectoryExists(const std::string&) {
  // This returns false for every path, including the empty one.
  return false;
}

Status MemEnv::CreateDirectory(const std::string& path) {
  return Status::IOError(path + ": no folders in the fuzzing environment");
}

Status MemEnv::ListDirectory(const std::string& path, ListFilter, std::vector<std::string>*) {
  return Status::NotFound(path);
}

}  // namespace dbup::fuzz
