// Env: the one interface through which the library and the engine reach the
// file system, as SQLite's VFS does.
//
// Env::Current() is what every caller uses. A test may install its own Env
// (usually an EnvWrapper around the default one) to fail, count or observe any
// single operation. The Env is not thread-safe to swap while calls are running.
//
// On POSIX an existing file or folder is found case-insensitively when the
// exact spelling is absent, component by component, so "DATA/SUBMIT.DBF" finds
// "data/submit.dbf". A file that is created where a case-insensitive match
// already exists reuses that name, as Windows would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"

namespace dbup {

// An open binary file. Positional reads and writes are the primitive; Seek,
// Read and Write keep a position on top of them for sequential callers.
class File {
 public:
  virtual ~File() = default;

  // Reads up to n bytes at offset; *bytes_read is less than n only at end of file.
  virtual Status ReadAt(uint64_t offset, size_t n, char* buf, size_t* bytes_read) = 0;
  virtual Status WriteAt(uint64_t offset, const char* data, size_t n) = 0;
  virtual Status Size(uint64_t* size) = 0;
  virtual Status Truncate(uint64_t size) = 0;
  virtual Status Sync() = 0;
  // Closing twice is harmless; the destructor closes too but loses the Status.
  virtual Status Close() = 0;

  void Seek(uint64_t offset) { position_ = offset; }
  uint64_t Tell() const { return position_; }
  Status Read(size_t n, char* buf, size_t* bytes_read);
  Status Write(const char* data, size_t n);

 private:
  uint64_t position_ = 0;
};

enum class OpenMode {
  kReadOnly,   // must exist
  kReadWrite,  // must exist
  kCreate,     // created or truncated to zero, then read-write
};

enum class ListFilter { kDirectoriesOnly, kAll };

// An exclusive lock held through a file; released (and the file removed) by
// Release or the destructor. A process that dies holding it leaves a stale
// lock that the next LockFile recognises and takes over.
class FileLock {
 public:
  virtual ~FileLock() = default;
  virtual Status Release() = 0;
};

class Env {
 public:
  virtual ~Env() = default;

  // The real file system of this platform. Never null, never deleted.
  static Env* Default();
  // The Env in use: Default() unless a test installed another.
  static Env* Current();
  // Installs env (nullptr restores Default()); returns the previous one.
  static Env* SetCurrent(Env* env);

  // Regular files only: a directory, FIFO, device or socket fails at once
  // with IOError and is never waited on.
  virtual Status OpenFile(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) = 0;
  virtual bool FileExists(const std::string& path) = 0;
  // FileExists of each path, for callers that ask about several names of a
  // folder at once and change nothing in between. The default asks
  // FileExists, so a wrapper that overrides it is asked too.
  virtual std::vector<bool> FilesExist(const std::vector<std::string>& paths);
  virtual Status GetFileSize(const std::string& path, uint64_t* size) = 0;
  // Overwrites an existing target, as CopyFile with fail-if-exists off.
  virtual Status CopyFile(const std::string& from, const std::string& to) = 0;
  // Fails when the target exists, as MoveFile does.
  virtual Status MoveFile(const std::string& from, const std::string& to) = 0;
  virtual Status DeleteFile(const std::string& path) = 0;
  virtual Status TruncateFile(const std::string& path, uint64_t size) = 0;
  // Replaces an existing target in one step, so a reader finds the old file or
  // the new one; on Windows the rename is on disk when the call returns.
  // NotSupported when the two paths are on different volumes. A file renamed
  // into another folder gets that folder's inherited permissions, as a copy
  // made there would (Windows would otherwise keep those of its old folder).
  virtual Status RenameFile(const std::string& from, const std::string& to) = 0;
  // Puts a folder's entries (created, renamed, deleted files) on disk where the
  // platform needs it for that; a no-op where renames are written through.
  virtual Status SyncDirectory(const std::string& path) = 0;
  // Only a hint: starts writing a file's unwritten data to disk without
  // waiting, so that a flush of it a little later finds it written. Nothing
  // where the platform has no such call, nor in wrappers (test Envs).
  virtual void StartWriteback(const std::string& /*path*/) {}
  // Bytes the caller may still write on the volume that holds path.
  virtual Status GetFreeSpace(const std::string& path, uint64_t* bytes) = 0;
  // Takes the lock file at path, creating it. Busy when another process (or
  // another lock object of this one) holds it; a holder that died does not
  // count (POSIX: the kernel drops its lock, and the process id recorded in
  // the file is checked where the file system has no locks; Windows: the file
  // opens without sharing again).
  virtual Status LockFile(const std::string& path, std::unique_ptr<FileLock>* lock) = 0;

  virtual bool DirectoryExists(const std::string& path) = 0;
  // Creates one directory; its parent must exist.
  virtual Status CreateDirectory(const std::string& path) = 0;
  // Names (not paths) of the entries of a directory, without "." and "..", sorted.
  virtual Status ListDirectory(const std::string& path, ListFilter filter,
                               std::vector<std::string>* names) = 0;
  // The short (8.3) form of an existing path where the platform has one;
  // otherwise the path itself.
  virtual std::string ShortPath(const std::string& path) = 0;
};

// Forwards every call to another Env; override the calls a test wants to change.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}
  Env* target() const { return target_; }

  Status OpenFile(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override {
    return target_->OpenFile(path, mode, file);
  }
  bool FileExists(const std::string& path) override { return target_->FileExists(path); }
  Status GetFileSize(const std::string& path, uint64_t* size) override {
    return target_->GetFileSize(path, size);
  }
  Status CopyFile(const std::string& from, const std::string& to) override {
    return target_->CopyFile(from, to);
  }
  Status MoveFile(const std::string& from, const std::string& to) override {
    return target_->MoveFile(from, to);
  }
  Status DeleteFile(const std::string& path) override { return target_->DeleteFile(path); }
  Status TruncateFile(const std::string& path, uint64_t size) override {
    return target_->TruncateFile(path, size);
  }
  Status RenameFile(const std::string& from, const std::string& to) override {
    return target_->RenameFile(from, to);
  }
  Status SyncDirectory(const std::string& path) override { return target_->SyncDirectory(path); }
  Status GetFreeSpace(const std::string& path, uint64_t* bytes) override {
    return target_->GetFreeSpace(path, bytes);
  }
  Status LockFile(const std::string& path, std::unique_ptr<FileLock>* lock) override {
    return target_->LockFile(path, lock);
  }
  bool DirectoryExists(const std::string& path) override { return target_->DirectoryExists(path); }
  Status CreateDirectory(const std::string& path) override {
    return target_->CreateDirectory(path);
  }
  Status ListDirectory(const std::string& path, ListFilter filter,
                       std::vector<std::string>* names) override {
    return target_->ListDirectory(path, filter, names);
  }
  std::string ShortPath(const std::string& path) override { return target_->ShortPath(path); }

 private:
  Env* target_;
};

// Installs an Env for the lifetime of the object (tests).
class ScopedEnv {
 public:
  explicit ScopedEnv(Env* env) : previous_(Env::SetCurrent(env)) {}
  ~ScopedEnv() { Env::SetCurrent(previous_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  Env* previous_;
};

// Whole-file helpers on top of Env::Current().
Status ReadFileToString(const std::string& path, std::string* contents);
Status WriteStringToFile(const std::string& path, const std::string& contents);

// Creates a directory and its missing parents (the one "mkdir -p" of the
// house). True when the last level exists afterwards because this call or an
// earlier one made it. A root, or on Windows a path too short to be more than
// a drive ("C:"), counts as existing; a trailing separator is ignored.
bool CreateDirectoryPath(const std::string& path);

// Durable whole-file writes: the new contents go to path + kDurableTempSuffix
// beside the target, are flushed, renamed over the target and the folder is
// flushed, so a crash at any moment leaves the old file, no file (when there
// was none) or the whole new file, never a part. A failure removes the
// temporary file where it can and leaves the target as it was.
inline constexpr char kDurableTempSuffix[] = ".dbup-tmp";
Status CopyFileDurably(const std::string& from, const std::string& to);
Status WriteStringToFileDurably(const std::string& path, const std::string& contents);
// Moves a finished file over `to` durably: the file is flushed, renamed over
// the target and the target's folder flushed, so a crash leaves the old target
// or the whole file. Where the rename cannot cross volumes it falls back to
// CopyFileDurably and then removes the source. Any other failure is returned
// with the source and the target as they were.
Status MoveFileDurably(const std::string& from, const std::string& to);
// Renames a finished file over `to` as MoveFileDurably does, but leaves its
// data and its new folder unflushed: the caller flushes them (FlushFile,
// SyncDirectory) before anything relies on them surviving a crash.
Status MoveFileUnflushed(const std::string& from, const std::string& to);
// Writes a file's data through to the disk.
Status FlushFile(const std::string& path);
// Deletes a file and flushes its folder; a file that is already gone is fine.
Status DeleteFileDurably(const std::string& path);

}  // namespace dbup
