// Durable replacement of whole files, free space and the lock file: the
// platform pieces a run relies on to survive a crash or a second run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/env.h"
#include "support/fault_env.h"
#include "support/temp_dir.h"

namespace dbup {
namespace {

using testing::FaultOp;
using testing::TempDir;

std::string Read(const std::string& path) {
  std::string s;
  EXPECT_TRUE(ReadFileToString(path, &s).ok()) << path;
  return s;
}

// Records the calls that make a replacement durable, in order, and fails
// the one numbered fail_at (1-based) among them.
struct Recording {
  explicit Recording(int fail_at = 0) {
    env.SetHook([this, fail_at](FaultOp op, const std::string&) {
      const char* name = op == FaultOp::kCopy            ? "copy"
                         : op == FaultOp::kSync          ? "sync"
                         : op == FaultOp::kRename        ? "rename"
                         : op == FaultOp::kSyncDirectory ? "syncdir"
                                                         : nullptr;
      if (name == nullptr) return Status::OK();
      calls.push_back(name);
      return static_cast<int>(calls.size()) == fail_at ? Status::IOError("injected") : Status::OK();
    });
  }
  testing::FaultEnv env;
  std::vector<std::string> calls;
};

TEST(DurableTest, ReplacementIsWrittenFlushedRenamedThenFolderFlushed) {
  TempDir dir;
  ASSERT_TRUE(WriteStringToFile(dir.Path("new.dbf"), "new table").ok());
  ASSERT_TRUE(WriteStringToFile(dir.Path("live.dbf"), "the old, longer table").ok());
  Recording recording;
  {
    ScopedEnv scoped(&recording.env);
    ASSERT_TRUE(CopyFileDurably(dir.Path("new.dbf"), dir.Path("live.dbf")).ok());
  }
  // The flush of the data comes before the rename that makes it visible, and
  // the folder is flushed last, so no order of crashes shows a part.
  EXPECT_EQ(recording.calls, (std::vector<std::string>{"copy", "sync", "rename", "syncdir"}));
  EXPECT_EQ(Read(dir.Path("live.dbf")), "new table");
  EXPECT_FALSE(Env::Current()->FileExists(dir.Path(std::string("live.dbf") + kDurableTempSuffix)));

  // A target that did not exist is created the same way; an empty source too.
  ASSERT_TRUE(WriteStringToFile(dir.Path("empty"), "").ok());
  ASSERT_TRUE(CopyFileDurably(dir.Path("empty"), dir.Path("fresh")).ok());
  EXPECT_EQ(Read(dir.Path("fresh")), "");
  ASSERT_TRUE(WriteStringToFileDurably(dir.Path("journal"), "line\n").ok());
  EXPECT_EQ(Read(dir.Path("journal")), "line\n");
}

TEST(DurableTest, AFailureAtAnyCallLeavesTheTargetWholeAndNoTemporaryFile) {
  // Calls of one copy: copy, sync, rename, syncdir. Failing any before the
  // rename keeps the old target; failing the folder flush reports the
  // failure although the new file is in place.
  const struct {
    int fail_at;
    const char* expected;
  } cases[] = {{1, "old table"}, {2, "old table"}, {3, "old table"}, {4, "new"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail_at);
    TempDir dir;
    ASSERT_TRUE(WriteStringToFile(dir.Path("new.dbf"), "new").ok());
    ASSERT_TRUE(WriteStringToFile(dir.Path("live.dbf"), "old table").ok());
    Recording failing(c.fail_at);
    {
      ScopedEnv scoped(&failing.env);
      EXPECT_FALSE(CopyFileDurably(dir.Path("new.dbf"), dir.Path("live.dbf")).ok());
    }
    EXPECT_EQ(Read(dir.Path("live.dbf")), c.expected);
    std::vector<std::string> names;
    ASSERT_TRUE(Env::Current()->ListDirectory(dir.path(), ListFilter::kAll, &names).ok());
    EXPECT_EQ(names, (std::vector<std::string>{"live.dbf", "new.dbf"}));
  }
  TempDir dir;
  EXPECT_TRUE(CopyFileDurably(dir.Path("missing"), dir.Path("target")).IsNotFound());
  EXPECT_FALSE(Env::Current()->FileExists(dir.Path("target")));
}

TEST(DurableTest, AMoveFlushesTheFileRenamesItThenFlushesTheFolder) {
  // Calls of one move: sync, rename, syncdir. A failure before the rename
  // leaves both files as they were; a failed rename is not retried as a copy
  // unless it could not cross volumes.
  const struct {
    int fail_at;
    bool ok;
    const char* live;
    bool source_kept;
    std::vector<std::string> calls;
  } cases[] = {
      {0, true, "new", false, {"sync", "rename", "syncdir"}},
      {1, false, "old table", true, {"sync"}},
      {2, false, "old table", true, {"sync", "rename"}},
      {3, false, "new", false, {"sync", "rename", "syncdir"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail_at);
    TempDir dir;
    Env* env = Env::Current();
    ASSERT_TRUE(env->CreateDirectory(dir.Path("work")).ok());
    ASSERT_TRUE(WriteStringToFile(dir.Path("work/new.dbf"), "new").ok());
    ASSERT_TRUE(WriteStringToFile(dir.Path("live.dbf"), "old table").ok());
    Recording recording(c.fail_at);
    {
      ScopedEnv scoped(&recording.env);
      EXPECT_EQ(MoveFileDurably(dir.Path("work/new.dbf"), dir.Path("live.dbf")).ok(), c.ok);
    }
    EXPECT_EQ(recording.calls, c.calls);
    EXPECT_EQ(Read(dir.Path("live.dbf")), c.live);
    EXPECT_EQ(env->FileExists(dir.Path("work/new.dbf")), c.source_kept);
    EXPECT_FALSE(env->FileExists(dir.Path(std::string("live.dbf") + kDurableTempSuffix)));
  }
}

TEST(DurableTest, AMoveToAnotherVolumeIsADurableCopy) {
  TempDir dir;
  Env* env = Env::Current();
  ASSERT_TRUE(WriteStringToFile(dir.Path("new.dbf"), "new").ok());
  ASSERT_TRUE(WriteStringToFile(dir.Path("live.dbf"), "old table").ok());
  Recording recording;
  recording.env.FailNth(FaultOp::kRename, dir.Path("live.dbf"), 1, false,
                        Status::NotSupported("rename to another volume"));
  {
    ScopedEnv scoped(&recording.env);
    ASSERT_TRUE(MoveFileDurably(dir.Path("new.dbf"), dir.Path("live.dbf")).ok());
  }
  EXPECT_EQ(recording.calls,
            (std::vector<std::string>{"sync", "rename", "copy", "sync", "rename", "syncdir"}));
  EXPECT_EQ(Read(dir.Path("live.dbf")), "new");
  EXPECT_FALSE(env->FileExists(dir.Path("new.dbf")));

#ifndef _WIN32
  // The real thing where the machine has a memory file system beside /tmp.
  struct stat shm, tmp;
  if (::stat("/dev/shm", &shm) == 0 && ::stat(dir.path().c_str(), &tmp) == 0 &&
      shm.st_dev != tmp.st_dev && ::access("/dev/shm", W_OK) == 0) {
    const std::string from = "/dev/shm/dbup_move_test_" + std::to_string(::getpid());
    ASSERT_TRUE(WriteStringToFile(from, "from memory").ok());
    EXPECT_TRUE(env->RenameFile(from, dir.Path("live.dbf")).IsNotSupported());
    ASSERT_TRUE(MoveFileDurably(from, dir.Path("live.dbf")).ok());
    EXPECT_EQ(Read(dir.Path("live.dbf")), "from memory");
    EXPECT_FALSE(env->FileExists(from));
  }
#endif
}

TEST(DurableTest, DeleteFlushesTheFolderAndAcceptsAMissingFile) {
  TempDir dir;
  ASSERT_TRUE(WriteStringToFile(dir.Path("journal"), "x").ok());
  ASSERT_TRUE(DeleteFileDurably(dir.Path("journal")).ok());
  EXPECT_FALSE(Env::Current()->FileExists(dir.Path("journal")));
  EXPECT_TRUE(DeleteFileDurably(dir.Path("journal")).ok());
}

TEST(DurableTest, RenameReplacesAnExistingTarget) {
  TempDir dir;
  ASSERT_TRUE(WriteStringToFile(dir.Path("a"), "a").ok());
  ASSERT_TRUE(WriteStringToFile(dir.Path("b"), "b").ok());
  ASSERT_TRUE(Env::Current()->RenameFile(dir.Path("a"), dir.Path("b")).ok());
  EXPECT_EQ(Read(dir.Path("b")), "a");
  EXPECT_FALSE(Env::Current()->FileExists(dir.Path("a")));
  EXPECT_TRUE(Env::Current()->RenameFile(dir.Path("a"), dir.Path("b")).IsNotFound());
}

TEST(DurableTest, FreeSpaceOfAFoldersVolume) {
  TempDir dir;
  uint64_t free = 0;
  ASSERT_TRUE(Env::Current()->GetFreeSpace(dir.path(), &free).ok());
  EXPECT_GT(free, 0u);
  EXPECT_FALSE(Env::Current()->GetFreeSpace(dir.Path("no/such/folder"), &free).ok());
}

TEST(FileLockTest, ASecondHolderIsRefusedUntilTheFirstReleases) {
  TempDir dir;
  Env* env = Env::Current();
  const std::string path = dir.Path("dbup.lck");
  std::unique_ptr<FileLock> first, second;
  ASSERT_TRUE(env->LockFile(path, &first).ok());
  EXPECT_TRUE(env->LockFile(path, &second).IsBusy());
  EXPECT_EQ(second, nullptr);
  ASSERT_TRUE(first->Release().ok());
  EXPECT_FALSE(env->FileExists(path));
  ASSERT_TRUE(env->LockFile(path, &second).ok());
  second.reset();  // the destructor releases too
  EXPECT_FALSE(env->FileExists(path));
}

TEST(FileLockTest, ALeftoverLockFileWithoutAHolderIsTakenOver) {
  TempDir dir;
  // A holder that died left its file: garbled, or naming a process long gone.
  for (const char* content : {"", "garbled", "999999999\n"}) {
    ASSERT_TRUE(WriteStringToFile(dir.Path("dbup.lck"), content).ok());
    std::unique_ptr<FileLock> lock;
    EXPECT_TRUE(Env::Current()->LockFile(dir.Path("dbup.lck"), &lock).ok()) << content;
  }
}

#ifndef _WIN32
TEST(FileLockTest, ALockHeldByAnotherProcessIsBusyUntilItDies) {
  TempDir dir;
  const std::string path = dir.Path("dbup.lck");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::unique_ptr<FileLock> lock;
    char ok = Env::Default()->LockFile(path, &lock).ok() ? '1' : '0';
    if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
    ::pause();
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');
  std::unique_ptr<FileLock> lock;
  Status busy = Env::Current()->LockFile(path, &lock);
  EXPECT_TRUE(busy.IsBusy());
  EXPECT_NE(busy.message().find(std::to_string(child)), std::string::npos) << busy.ToString();

  // Killed without a chance to clean up: its file stays, its lock does not.
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_TRUE(Env::Current()->FileExists(path));
  EXPECT_TRUE(Env::Current()->LockFile(path, &lock).ok());
}
#endif

}  // namespace
}  // namespace dbup
