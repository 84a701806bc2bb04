#include "platform/env.h"

#include <functional>

#include "platform/path.h"

namespace dbup {

namespace {

Env* current_env = nullptr;

// Where a path's folder part ends: after its last separator (and, on
// Windows, after a drive's colon).
size_t FolderPartLength(const std::string& path) {
#ifdef _WIN32
  size_t pos = path.find_last_of("\\:");
#else
  size_t pos = path.rfind(kPathSeparator);
#endif
  return pos == std::string::npos ? 0 : pos + 1;
}

// A path that cannot be created because it is (at most) a root: "C:\" or
// "C:" on Windows, "/" on POSIX; and the empty path everywhere.
bool IsRoot(const std::string& path) {
#ifdef _WIN32
  return path.size() < 3;
#else
  return path.empty() || path == "/";
#endif
}

// The steps every durable write shares: write_temp fills the temporary file
// beside the target, which is then flushed and renamed over the target.
Status ReplaceDurably(const std::string& path,
                      const std::function<Status(const std::string& temp)>& write_temp) {
  Env* env = Env::Current();
  const std::string temp = path + kDurableTempSuffix;
  Status s = write_temp(temp);
  if (s.ok()) s = FlushFile(temp);
  if (s.ok()) s = env->RenameFile(temp, path);
  if (!s.ok()) {
    if (env->FileExists(temp)) env->DeleteFile(temp);
    return s;
  }
  // The rename itself must survive a power cut before the caller goes on to
  // delete anything it replaced.
  return env->SyncDirectory(std::string(DirName(path)));
}

}  // namespace

std::vector<bool> Env::FilesExist(const std::vector<std::string>& paths) {
  std::vector<bool> exist(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) exist[i] = FileExists(paths[i]);
  return exist;
}

Env* Env::Current() {
  return current_env != nullptr ? current_env : Default();
}

Env* Env::SetCurrent(Env* env) {
  Env* previous = Current();
  current_env = env;
  return previous;
}

Status File::Read(size_t n, char* buf, size_t* bytes_read) {
  Status s = ReadAt(position_, n, buf, bytes_read);
  if (s.ok()) position_ += *bytes_read;
  return s;
}

Status File::Write(const char* data, size_t n) {
  Status s = WriteAt(position_, data, n);
  if (s.ok()) position_ += n;
  return s;
}

Status ReadFileToString(const std::string& path, std::string* contents) {
  contents->clear();
  std::unique_ptr<File> file;
  Status s = Env::Current()->OpenFile(path, OpenMode::kReadOnly, &file);
  if (!s.ok()) return s;
  uint64_t size = 0;
  s = file->Size(&size);
  if (!s.ok()) return s;
  contents->resize(size);
  size_t got = 0;
  s = file->ReadAt(0, contents->size(), contents->data(), &got);
  if (!s.ok()) return s;
  contents->resize(got);
  return file->Close();
}

Status WriteStringToFile(const std::string& path, const std::string& contents) {
  std::unique_ptr<File> file;
  Status s = Env::Current()->OpenFile(path, OpenMode::kCreate, &file);
  if (!s.ok()) return s;
  s = file->WriteAt(0, contents.data(), contents.size());
  if (!s.ok()) return s;
  return file->Close();
}

bool CreateDirectoryPath(const std::string& path) {
  Env* env = Env::Current();
  std::string dir = path;
  if (!dir.empty() && dir.back() == kPathSeparator) dir.pop_back();
  if (IsRoot(dir) || env->DirectoryExists(dir)) return true;
  size_t folder = FolderPartLength(dir);
  if (folder == dir.size()) return true;
  // Each level is strictly shorter than the one before, so the walk ends.
  if (!CreateDirectoryPath(dir.substr(0, folder))) return false;
  return env->CreateDirectory(dir).ok();
}

Status CopyFileDurably(const std::string& from, const std::string& to) {
  // Through CopyFile, so the platform's own copy (CopyFileA on Windows, with
  // its attributes and times) makes the new file.
  return ReplaceDurably(
      to, [&](const std::string& temp) { return Env::Current()->CopyFile(from, temp); });
}

Status FlushFile(const std::string& path) {
  std::unique_ptr<File> file;
  Status s = Env::Current()->OpenFile(path, OpenMode::kReadWrite, &file);
  if (s.ok()) s = file->Sync();
  if (s.ok()) s = file->Close();
  return s;
}

namespace {

// Where a rename cannot cross volumes: a durable copy, then the source goes.
Status CopyAcrossVolumes(const std::string& from, const std::string& to) {
  Status s = CopyFileDurably(from, to);
  // The bytes are in place; a source left behind is only a stray work copy.
  if (s.ok()) Env::Current()->DeleteFile(from);
  return s;
}

}  // namespace

Status MoveFileUnflushed(const std::string& from, const std::string& to) {
  Status s = Env::Current()->RenameFile(from, to);
  return s.IsNotSupported() ? CopyAcrossVolumes(from, to) : s;
}

Status MoveFileDurably(const std::string& from, const std::string& to) {
  Env* env = Env::Current();
  // A rename does not carry unwritten data with it: after a crash the new
  // name could show an empty or partial file.
  Status s = FlushFile(from);
  if (!s.ok()) return s;
  s = env->RenameFile(from, to);
  if (s.IsNotSupported()) return CopyAcrossVolumes(from, to);
  if (!s.ok()) return s;
  return env->SyncDirectory(std::string(DirName(to)));
}

Status WriteStringToFileDurably(const std::string& path, const std::string& contents) {
  return ReplaceDurably(path,
                        [&](const std::string& temp) { return WriteStringToFile(temp, contents); });
}

Status DeleteFileDurably(const std::string& path) {
  Env* env = Env::Current();
  if (env->FileExists(path)) {
    Status s = env->DeleteFile(path);
    if (!s.ok() && env->FileExists(path)) return s;
  }
  return env->SyncDirectory(std::string(DirName(path)));
}

}  // namespace dbup
