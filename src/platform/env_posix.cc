// POSIX backend of Env.
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#ifdef __linux__
#include <sys/sendfile.h>
#endif
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/memory.h"
#include "platform/path.h"

namespace dbup {

namespace {

// What a plain copy reads and writes at a time.
constexpr size_t kCopyBufferSize = size_t{1} << 20;

Status ErrnoStatus(const std::string& context, int err) {
  std::string msg = context + ": " + std::strerror(err);
  return err == ENOENT ? Status::NotFound(msg) : Status::IOError(msg);
}

bool EntryExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Follows links: what FileExists answers for a path spelled as it exists.
bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What a batch of look-ups that change nothing learns once: the entries of
// each folder read, in the order the folder gives them (an unreadable folder
// has none), and how each folder resolved.
struct Lookups {
  std::map<std::string, std::vector<std::string>> entries;
  std::map<std::string, std::pair<std::string, bool>> folders;
};

// Finds an entry of dir whose name equals name ignoring ASCII case; with
// lookups, a folder is read only the first time.
bool FindIgnoringCase(const std::string& dir, const std::string& name, std::string* found,
                      Lookups* lookups) {
  std::vector<std::string>* entries = nullptr;
  if (lookups != nullptr) {
    const auto [it, fresh] = lookups->entries.try_emplace(dir);
    entries = &it->second;
    if (!fresh) {
      for (const std::string& entry : *entries) {
        if (EqualsIgnoreCase(entry, name)) {
          *found = entry;
          return true;
        }
      }
      return false;
    }
  }
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return false;
  bool hit = false;
  while (struct dirent* e = ::readdir(d)) {
    if (entries != nullptr) entries->emplace_back(e->d_name);
    if (!hit && EqualsIgnoreCase(e->d_name, name)) {
      *found = e->d_name;
      hit = true;
      if (entries == nullptr) break;
    }
  }
  ::closedir(d);
  return hit;
}

bool ResolveInto(const std::string& path, std::string* out, Lookups* lookups = nullptr);

// ResolveInto for a path whose exact spelling is absent.
bool ResolveMissing(const std::string& path, std::string* out, Lookups* lookups) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const size_t slash = end == 0 ? std::string::npos : path.rfind('/', end - 1);
  const size_t part_at = slash == std::string::npos ? 0 : slash + 1;
  const std::string part = path.substr(part_at, end - part_at);
  std::string dir = path.substr(0, part_at);
  bool dir_exists = dir.empty() || dir == "/";
  if (!dir_exists && lookups != nullptr) {
    const auto [it, fresh] = lookups->folders.try_emplace(dir);
    if (fresh) it->second.second = ResolveInto(dir, &it->second.first, lookups);
    dir = it->second.first;
    dir_exists = it->second.second;
  } else if (!dir_exists) {
    dir_exists = ResolveInto(std::string(dir), &dir);
  }
  std::string found;
  if (dir_exists && !part.empty() && part != "." && part != ".." &&
      FindIgnoringCase(dir, part, &found, lookups)) {
    *out = dir + found + path.substr(end);
    return true;
  }
  *out = dir + part + path.substr(end);
  return false;
}

// Sets *out to path with each component spelled as the entry that exists
// under another case, and tells whether *out exists. Components that match
// nothing are kept as given, so a file about to be created lands in the right
// (existing) folder under the requested name. The folders are checked from
// the last one up, so a path whose folder is spelled right costs one look at
// that folder, however deep it lies.
bool ResolveInto(const std::string& path, std::string* out, Lookups* lookups) {
  if (path.empty() || EntryExists(path)) {
    *out = path;
    return !path.empty();
  }
  return ResolveMissing(path, out, lookups);
}

// Whether path exists as spelled, which is then what the look-up resolves it
// to, with *st what stat gives for it (a link followed, a dangling one absent).
// Asks about the entry once, where a look-up and a stat asked twice.
bool SpelledAsItExists(const std::string& path, struct stat* st) {
  if (path.empty() || ::lstat(path.c_str(), st) != 0) return false;
  if (S_ISLNK(st->st_mode) && ::stat(path.c_str(), st) != 0) st->st_mode = 0;
  return true;
}

std::string Resolve(const std::string& path) {
  std::string real;
  ResolveInto(path, &real);
  return real;
}

// Resolve for a path that SpelledAsItExists found absent.
std::string ResolveAbsent(const std::string& path) {
  std::string real;
  if (path.empty()) return real;
  ResolveMissing(path, &real, nullptr);
  return real;
}

class PosixFile : public File {
 public:
  PosixFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~PosixFile() override { Close(); }

  Status ReadAt(uint64_t offset, size_t n, char* buf, size_t* bytes_read) override {
    *bytes_read = 0;
    while (*bytes_read < n) {
      ssize_t r = ::pread(fd_, buf + *bytes_read, n - *bytes_read,
                          static_cast<off_t>(offset + *bytes_read));
      if (r < 0) {
        if (errno == EINTR) continue;
        return ErrnoStatus(path_, errno);
      }
      if (r == 0) break;
      *bytes_read += static_cast<size_t>(r);
    }
    return Status::OK();
  }

  Status WriteAt(uint64_t offset, const char* data, size_t n) override {
    size_t done = 0;
    while (done < n) {
      ssize_t w = ::pwrite(fd_, data + done, n - done, static_cast<off_t>(offset + done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return ErrnoStatus(path_, errno);
      }
      done += static_cast<size_t>(w);
    }
    return Status::OK();
  }

  Status Size(uint64_t* size) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return ErrnoStatus(path_, errno);
    *size = static_cast<uint64_t>(st.st_size);
    return Status::OK();
  }

  Status Truncate(uint64_t size) override {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return ErrnoStatus(path_, errno);
    return Status::OK();
  }

  Status Sync() override {
    if (::fdatasync(fd_) != 0) return ErrnoStatus(path_, errno);
    return Status::OK();
  }

  Status Close() override {
    if (fd_ < 0) return Status::OK();
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) return ErrnoStatus(path_, errno);
    return Status::OK();
  }

 private:
  std::string path_;
  int fd_;
};

// The process id a lock file records, or 0 when it holds none.
pid_t RecordedHolder(int fd) {
  char text[32] = {};
  ssize_t n = ::pread(fd, text, sizeof(text) - 1, 0);
  if (n <= 0) return 0;
  char* end = nullptr;
  long pid = std::strtol(text, &end, 10);
  return end != text && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

bool ProcessAlive(pid_t pid) {
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

class PosixFileLock : public FileLock {
 public:
  PosixFileLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~PosixFileLock() override { Release(); }

  Status Release() override {
    if (fd_ < 0) return Status::OK();
    // Removed while still held, so nobody can take the old file in between.
    int rc = ::unlink(path_.c_str());
    int err = errno;
    ::close(fd_);
    fd_ = -1;
    if (rc != 0 && err != ENOENT) return ErrnoStatus(path_, err);
    return Status::OK();
  }

 private:
  std::string path_;
  int fd_;
};

// Opens path (already resolved as `real`) as OpenFile would, refusing a folder.
Status OpenDescriptor(const std::string& path, const std::string& real, OpenMode mode, int* fd) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::kReadOnly:
      flags |= O_RDONLY;
      break;
    case OpenMode::kReadWrite:
      flags |= O_RDWR;
      break;
    case OpenMode::kCreate:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
  }
  // Without O_NONBLOCK, opening a FIFO waits for a writer that never comes;
  // the flag means nothing to the regular files let through below.
  *fd = ::open(real.c_str(), flags | O_NONBLOCK, 0644);
  if (*fd < 0) return ErrnoStatus(path, errno);
  Status s;
  struct stat st;
  if (::fstat(*fd, &st) != 0) {
    s = ErrnoStatus(path, errno);
  } else if (!S_ISREG(st.st_mode)) {
    s = Status::IOError(path +
                        (S_ISDIR(st.st_mode) ? ": is a directory" : ": is not a regular file"));
  } else {
    const int status_flags = ::fcntl(*fd, F_GETFL);
    if (status_flags < 0 || ::fcntl(*fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
      s = ErrnoStatus(path, errno);
    }
  }
  if (!s.ok()) {
    ::close(*fd);
    *fd = -1;
  }
  return s;
}

// OpenDescriptor of path as the look-up resolves it (*real). A name that
// opens as spelled is what the look-up would find, so that is tried first;
// a file to be created must take the spelling of one that exists.
Status OpenResolved(const std::string& path, OpenMode mode, std::string* real, int* fd) {
  if (mode != OpenMode::kCreate) {
    *real = path;
    if (OpenDescriptor(path, *real, mode, fd).ok()) return Status::OK();
  }
  *real = Resolve(path);
  return OpenDescriptor(path, *real, mode, fd);
}

// The plain copy: what is left from `offset` on, in large pieces, until a
// read finds the end. It also reports the errors the kernel paths ran into.
Status CopyByReading(int in, int out, uint64_t offset, const std::string& from,
                     const std::string& to) {
  // Not cleared: after a kernel copy the one read here mostly finds the end
  // at once, and clearing a megabyte a copy cost more than that read.
  const auto buf = std::make_unique_for_overwrite<char[]>(kCopyBufferSize);
  for (;;) {
    ssize_t got = ::pread(in, buf.get(), kCopyBufferSize, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return ErrnoStatus(from, errno);
    }
    if (got == 0) return Status::OK();
    size_t done = 0;
    while (done < static_cast<size_t>(got)) {
      ssize_t w = ::pwrite(out, buf.get() + done, static_cast<size_t>(got) - done,
                           static_cast<off_t>(offset + done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return ErrnoStatus(to, errno);
      }
      done += static_cast<size_t>(w);
    }
    offset += done;
  }
}

// Copies the whole of `in` into the empty `out`. The kernel copies
// (copy_file_range, which may share extents or copy on the server, then
// sendfile) run while they make progress; whatever they refuse (an older
// kernel, another file system, a special file) or leave is copied by reading.
Status CopyDescriptor(int in, int out, const std::string& from, const std::string& to) {
  uint64_t offset = 0;
#ifdef __linux__
  struct stat st;
  const uint64_t size = ::fstat(in, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  constexpr size_t kChunk = size_t{1} << 30;
  while (offset < size) {
    loff_t in_off = static_cast<loff_t>(offset), out_off = static_cast<loff_t>(offset);
    ssize_t n =
        ::copy_file_range(in, &in_off, out, &out_off,
                          static_cast<size_t>(std::min<uint64_t>(size - offset, kChunk)), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    offset += static_cast<uint64_t>(n);
  }
  if (offset < size && ::lseek(out, static_cast<off_t>(offset), SEEK_SET) >= 0) {
    while (offset < size) {
      off_t in_off = static_cast<off_t>(offset);
      ssize_t n = ::sendfile(out, in, &in_off,
                             static_cast<size_t>(std::min<uint64_t>(size - offset, kChunk)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      offset += static_cast<uint64_t>(n);
    }
  }
#endif
  return CopyByReading(in, out, offset, from, to);
}

// Linux alone can start a writeback without waiting for it.
void StartFileWriteback([[maybe_unused]] const std::string& real) {
#ifdef __linux__
  const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  ::close(fd);
#endif
}

class PosixEnv : public Env {
 public:
  Status OpenFile(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override {
    std::string real;
    int fd = -1;
    Status s = OpenResolved(path, mode, &real, &fd);
    if (!s.ok()) return s;
    *file = std::make_unique<PosixFile>(real, fd);
    return Status::OK();
  }

  bool FileExists(const std::string& path) override {
    struct stat st;
    if (!SpelledAsItExists(path, &st)) return IsRegularFile(ResolveAbsent(path));
    return S_ISREG(st.st_mode);
  }

  // An absent name costs a reading of its folder; names of one folder share it.
  std::vector<bool> FilesExist(const std::vector<std::string>& paths) override {
    Lookups lookups;
    std::vector<bool> exist(paths.size());
    std::string real;
    for (size_t i = 0; i < paths.size(); ++i) {
      struct stat st;
      if (::lstat(paths[i].c_str(), &st) == 0) {
        // Spelled as it exists: what FileExists would stat is this entry.
        exist[i] = S_ISLNK(st.st_mode) ? IsRegularFile(paths[i]) : S_ISREG(st.st_mode);
      } else {
        exist[i] = ResolveMissing(paths[i], &real, &lookups) && IsRegularFile(real);
      }
    }
    return exist;
  }

  Status GetFileSize(const std::string& path, uint64_t* size) override {
    struct stat st;
    if (::stat(Resolve(path).c_str(), &st) != 0) return ErrnoStatus(path, errno);
    *size = static_cast<uint64_t>(st.st_size);
    return Status::OK();
  }

  Status CopyFile(const std::string& from, const std::string& to) override {
    int in = -1, out = -1;
    std::string real_from;
    Status s = OpenResolved(from, OpenMode::kReadOnly, &real_from, &in);
    if (!s.ok()) return s;
    s = OpenDescriptor(to, Resolve(to), OpenMode::kCreate, &out);
    if (s.ok()) s = CopyDescriptor(in, out, from, to);
    ::close(in);
    if (out >= 0 && ::close(out) != 0 && s.ok()) s = ErrnoStatus(to, errno);
    return s;
  }

  Status MoveFile(const std::string& from, const std::string& to) override {
    std::string src = Resolve(from);
    std::string dst = Resolve(to);
    if (EntryExists(dst)) return Status::IOError(to + ": target exists");
    if (::rename(src.c_str(), dst.c_str()) != 0) return ErrnoStatus(from, errno);
    return Status::OK();
  }

  Status DeleteFile(const std::string& path) override {
    if (::unlink(Resolve(path).c_str()) != 0) return ErrnoStatus(path, errno);
    return Status::OK();
  }

  Status TruncateFile(const std::string& path, uint64_t size) override {
    if (::truncate(Resolve(path).c_str(), static_cast<off_t>(size)) != 0) {
      return ErrnoStatus(path, errno);
    }
    return Status::OK();
  }

  Status RenameFile(const std::string& from, const std::string& to) override {
    if (::rename(Resolve(from).c_str(), Resolve(to).c_str()) != 0) {
      if (errno == EXDEV) return Status::NotSupported(from + ": rename to another volume");
      return ErrnoStatus(from, errno);
    }
    return Status::OK();
  }

  void StartWriteback(const std::string& path) override { StartFileWriteback(Resolve(path)); }

  Status SyncDirectory(const std::string& path) override {
    std::string dir = path.empty() ? "." : Resolve(path);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return ErrnoStatus(path, errno);
    int rc = ::fsync(fd);
    int err = errno;
    ::close(fd);
    // Some file systems cannot sync a folder; their renames are as durable as
    // they will get.
    if (rc != 0 && err != EINVAL && err != ENOTSUP) return ErrnoStatus(path, err);
    return Status::OK();
  }

  Status GetFreeSpace(const std::string& path, uint64_t* bytes) override {
    struct statvfs vfs;
    if (::statvfs(Resolve(path).c_str(), &vfs) != 0) return ErrnoStatus(path, errno);
    *bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return Status::OK();
  }

  Status LockFile(const std::string& path, std::unique_ptr<FileLock>* lock) override {
    const std::string real = Resolve(path);
    // A holder that releases between our open and our lock has unlinked the
    // file we hold; try again on the new one.
    for (int attempt = 0; attempt < 8; ++attempt) {
      int fd = ::open(real.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) return ErrnoStatus(path, errno);
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        pid_t holder = RecordedHolder(fd);
        // Without kernel locks on this file system, the recorded holder decides.
        bool held = err == EWOULDBLOCK || ProcessAlive(holder);
        if (held) {
          ::close(fd);
          return Status::Busy(path + ": held by process " + std::to_string(holder));
        }
      }
      struct stat held_st, path_st;
      if (::fstat(fd, &held_st) != 0 || ::stat(real.c_str(), &path_st) != 0 ||
          held_st.st_ino != path_st.st_ino || held_st.st_dev != path_st.st_dev) {
        ::close(fd);
        continue;
      }
      const std::string pid = std::to_string(::getpid()) + "\n";
      if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        int err = errno;
        ::close(fd);
        return ErrnoStatus(path, err);
      }
      *lock = std::make_unique<PosixFileLock>(real, fd);
      return Status::OK();
    }
    return Status::Busy(path + ": changing hands");
  }

  bool DirectoryExists(const std::string& path) override {
    struct stat st;
    if (!SpelledAsItExists(path, &st)) {
      return ::stat(ResolveAbsent(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return S_ISDIR(st.st_mode);
  }

  Status CreateDirectory(const std::string& path) override {
    if (::mkdir(Resolve(path).c_str(), 0755) != 0) return ErrnoStatus(path, errno);
    return Status::OK();
  }

  Status ListDirectory(const std::string& path, ListFilter filter,
                       std::vector<std::string>* names) override {
    names->clear();
    std::string dir = Resolve(path);
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return ErrnoStatus(path, errno);
    while (struct dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      if (filter == ListFilter::kDirectoriesOnly) {
        struct stat st;
        if (::stat(JoinPath(dir, name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      }
      names->push_back(std::move(name));
    }
    ::closedir(d);
    std::sort(names->begin(), names->end());
    return Status::OK();
  }

  std::string ShortPath(const std::string& path) override { return path; }
};

}  // namespace

Env* Env::Default() {
  static PosixEnv* env = new PosixEnv;
  return env;
}

void AdviseLargeWorkArea(void* p, size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (p == nullptr || bytes < kLargePageBytes) return;
  // madvise takes whole pages: the pages inside the area.
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace dbup

#endif  // _WIN32
