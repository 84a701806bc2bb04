#include "platform/env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/memory.h"
#include "platform/path.h"
#include "support/fault_env.h"
#include "support/fifo.h"
#include "support/temp_dir.h"

namespace dbup {
namespace {

using testing::TempDir;

std::string Read(const std::string& path) {
  std::string s;
  EXPECT_TRUE(ReadFileToString(path, &s).ok()) << path;
  return s;
}

TEST(EnvTest, FindsEntriesIgnoringCaseWhenExactNameIsAbsent) {
  TempDir dir;
  Env* env = Env::Current();
  ASSERT_TRUE(env->CreateDirectory(dir.Path("DATA")).ok());
  ASSERT_TRUE(WriteStringToFile(dir.Path("DATA/SUBMIT.DBF"), "upper").ok());

  EXPECT_TRUE(env->DirectoryExists(dir.Path("data")));
  EXPECT_TRUE(env->FileExists(dir.Path("data/submit.dbf")));
  EXPECT_EQ(Read(dir.Path("data/Submit.Dbf")), "upper");
  uint64_t size = 0;
  ASSERT_TRUE(env->GetFileSize(dir.Path("data/submit.dbf"), &size).ok());
  EXPECT_EQ(size, 5u);

  // Writing under another spelling replaces the existing file, as on Windows.
  ASSERT_TRUE(WriteStringToFile(dir.Path("data/submit.dbf"), "lower").ok());
  std::vector<std::string> names;
  ASSERT_TRUE(env->ListDirectory(dir.Path("DATA"), ListFilter::kAll, &names).ok());
  EXPECT_EQ(names, std::vector<std::string>{"SUBMIT.DBF"});
  EXPECT_EQ(Read(dir.Path("DATA/SUBMIT.DBF")), "lower");

#ifndef _WIN32
  // An exact match wins over a case-insensitive one (Windows has only one).
  std::ofstream(dir.Path("DATA/submit.dbf")) << "exact";
  EXPECT_EQ(Read(dir.Path("DATA/submit.dbf")), "exact");
  EXPECT_EQ(Read(dir.Path("DATA/SUBMIT.DBF")), "lower");
#endif

  EXPECT_FALSE(env->FileExists(dir.Path("data/missing.dbf")));
  EXPECT_FALSE(env->FileExists(dir.Path("data")));
  EXPECT_FALSE(env->DirectoryExists(dir.Path("data/SUBMIT.DBF")));
}

TEST(EnvTest, ResolvesEveryFolderOfADeepPathIgnoringCase) {
  TempDir dir;
  Env* env = Env::Current();
  // Paths below are written with '/'; the folders are made with the
  // platform's own separator.
  const auto path = [&](std::string relative) {
    std::replace(relative.begin(), relative.end(), '/', kPathSeparator);
    return dir.Path(relative);
  };
  ASSERT_TRUE(CreateDirectoryPath(path("Data/ARCH1500/Arc2019")));
  ASSERT_TRUE(WriteStringToFile(path("Data/ARCH1500/Arc2019/BSCLAIM.DBF"), "deep").ok());

  for (const char* spelling :
       {"data/arch1500/arc2019/bsclaim.dbf", "DATA/ARCH1500/ARC2019/BSCLAIM.DBF",
        "Data/ARCH1500/Arc2019/bsclaim.dbf", "data/ARCH1500/Arc2019/BSCLAIM.DBF",
        "data/arch1500//arc2019/bsclaim.dbf"}) {
    EXPECT_EQ(Read(path(spelling)), "deep") << spelling;
  }
  EXPECT_TRUE(env->DirectoryExists(path("DATA/arch1500/ARC2019/")));
  // A new file lands in the existing folders under the name it was given.
  ASSERT_TRUE(WriteStringToFile(path("data/arch1500/arc2019/new.dbt"), "new").ok());
  std::vector<std::string> names;
  ASSERT_TRUE(env->ListDirectory(path("Data/ARCH1500/Arc2019"), ListFilter::kAll, &names).ok());
  EXPECT_EQ(names, (std::vector<std::string>{"BSCLAIM.DBF", "new.dbt"}));
  // Under a folder that does not exist in any case, nothing is found or made.
  EXPECT_FALSE(env->FileExists(path("data/arch1600/arc2019/bsclaim.dbf")));
  EXPECT_FALSE(WriteStringToFile(path("data/arch1600/arc2019/new.dbt"), "new").ok());
  EXPECT_FALSE(env->DirectoryExists(path("data/arch1600")));
}

// The batched look-up reads a folder once for all of its names; each answer
// must still be the one FileExists gives, whatever the spelling.
TEST(EnvTest, FilesExistAnswersAsFileExistsForEveryName) {
  TempDir dir;
  const auto path = [&](std::string relative) {
    std::replace(relative.begin(), relative.end(), '/', kPathSeparator);
    return dir.Path(relative);
  };
  ASSERT_TRUE(CreateDirectoryPath(path("Data/Arc2019")));
  ASSERT_TRUE(WriteStringToFile(path("Data/SUBMIT.DBF"), "").ok());
  ASSERT_TRUE(WriteStringToFile(path("Data/Arc2019/bsclaim.dbt"), "").ok());
  const struct {
    const char* path;
    bool exists;
  } kCases[] = {
      {"Data/SUBMIT.DBF", true},              // exact
      {"data/submit.dbf", true},              // every part in another case
      {"DATA/submit.dbf.dbup-tmp", false},    // absent beside a present one
      {"data/SUBMIT.MDX", false},             // absent, same folder asked again
      {"data/arc2019/BSCLAIM.DBT", true},     // deeper, folders in another case
      {"Data/ARC2019/bsclaim.dbf", false},    // absent in that folder
      {"data/arc2019", false},                // a folder is not a file
      {"data/arc2020/bsclaim.dbt", false},    // under a folder that is absent
      {"Data/SUBMIT.DBF/SUBMIT.DBF", false},  // under a file
  };
  std::vector<std::string> paths;
  std::vector<bool> expected;
  for (const auto& c : kCases) {
    paths.push_back(path(c.path));
    expected.push_back(c.exists);
  }
  Env* env = Env::Current();
  EXPECT_EQ(env->FilesExist(paths), expected);
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(env->FileExists(paths[i]), expected[i]) << paths[i];
  }
#ifndef _WIN32
  // Where both spellings exist, each answer is that of its own spelling's
  // file: an exact match wins, as FileExists finds it.
  ASSERT_TRUE(std::filesystem::create_directory(path("Data/submit.dbf")));
  EXPECT_EQ(env->FilesExist({path("Data/submit.dbf"), path("Data/SUBMIT.DBF")}),
            (std::vector<bool>{false, true}));
#endif

  // A wrapper that answers FileExists itself is asked for every name.
  struct Everything : EnvWrapper {
    using EnvWrapper::EnvWrapper;
    bool FileExists(const std::string&) override { return true; }
  } everything(env);
  EXPECT_EQ(everything.FilesExist({path("none/a"), path("none/b")}),
            (std::vector<bool>{true, true}));
}
TEST(EnvTest, CopyOverwritesMoveRefusesExistingTarget) {
  TempDir dir;
  Env* env = Env::Current();
  ASSERT_TRUE(WriteStringToFile(dir.Path("a"), "new contents").ok());
  ASSERT_TRUE(WriteStringToFile(dir.Path("b"), "an older and longer text").ok());
  ASSERT_TRUE(env->CopyFile(dir.Path("a"), dir.Path("b")).ok());
  EXPECT_EQ(Read(dir.Path("b")), "new contents");

  EXPECT_FALSE(env->MoveFile(dir.Path("a"), dir.Path("b")).ok());
  EXPECT_EQ(Read(dir.Path("a")), "new contents");
  ASSERT_TRUE(env->MoveFile(dir.Path("a"), dir.Path("c")).ok());
  EXPECT_FALSE(env->FileExists(dir.Path("a")));
  EXPECT_EQ(Read(dir.Path("c")), "new contents");

  ASSERT_TRUE(env->TruncateFile(dir.Path("c"), 3).ok());
  EXPECT_EQ(Read(dir.Path("c")), "new");
  ASSERT_TRUE(env->DeleteFile(dir.Path("c")).ok());
  EXPECT_TRUE(env->DeleteFile(dir.Path("c")).IsNotFound());
  EXPECT_TRUE(env->CopyFile(dir.Path("c"), dir.Path("d")).IsNotFound());
  EXPECT_FALSE(env->FileExists(dir.Path("d")));
}

// Bytes that differ from one position to the next, so a piece copied twice,
// dropped or shifted shows.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

TEST(EnvTest, CopyCarriesEveryByteAcrossTheCopyBuffersEdges) {
  constexpr size_t kMiB = size_t{1} << 20;
  TempDir dir;
  Env* env = Env::Current();
  for (size_t size :
       {size_t{0}, size_t{1}, size_t{4097}, kMiB - 1, kMiB, kMiB + 1, 3 * kMiB + 17}) {
    SCOPED_TRACE(size);
    const std::string contents = Pattern(size);
    ASSERT_TRUE(WriteStringToFile(dir.Path("from"), contents).ok());
    // Over a longer target, which must not keep its tail.
    ASSERT_TRUE(WriteStringToFile(dir.Path("to"), Pattern(size + 5000) + "tail").ok());
    ASSERT_TRUE(env->CopyFile(dir.Path("from"), dir.Path("to")).ok());
    EXPECT_TRUE(Read(dir.Path("to")) == contents);
    ASSERT_TRUE(CopyFileDurably(dir.Path("from"), dir.Path("durable")).ok());
    EXPECT_TRUE(Read(dir.Path("durable")) == contents);
  }
}

TEST(EnvTest, CopyReportsASourceItCannotReadAndATargetThatIsFull) {
  TempDir dir;
  Env* env = Env::Current();
  ASSERT_TRUE(env->CreateDirectory(dir.Path("folder")).ok());
  EXPECT_FALSE(env->CopyFile(dir.Path("folder"), dir.Path("to")).ok());
  EXPECT_TRUE(env->CopyFile(dir.Path("gone"), dir.Path("to")).IsNotFound());
  EXPECT_FALSE(env->FileExists(dir.Path("to")));

#ifndef _WIN32
  // A device that is always full: every way of copying must give up with
  // the error rather than report a copy that is not there.
  if (env->FileExists("/dev/full") || ::access("/dev/full", W_OK) == 0) {
    ASSERT_TRUE(WriteStringToFile(dir.Path("from"), Pattern(3 << 20)).ok());
    const Status s = env->CopyFile(dir.Path("from"), "/dev/full");
    EXPECT_TRUE(s.IsIOError()) << s.ToString();
  }
#endif

  // A full disk under the durable copy leaves the old target whole.
  ASSERT_TRUE(WriteStringToFile(dir.Path("from"), Pattern(100000)).ok());
  ASSERT_TRUE(WriteStringToFile(dir.Path("live"), "old").ok());
  testing::FaultEnv full;
  full.SetWriteBudget(1000);
  {
    ScopedEnv scoped(&full);
    EXPECT_FALSE(CopyFileDurably(dir.Path("from"), dir.Path("live")).ok());
  }
  EXPECT_EQ(Read(dir.Path("live")), "old");
  EXPECT_FALSE(env->FileExists(dir.Path(std::string("live") + kDurableTempSuffix)));
}

TEST(EnvTest, ListsDirectoriesOnlyOrAllEntries) {
  TempDir dir;
  Env* env = Env::Current();
  ASSERT_TRUE(env->CreateDirectory(dir.Path("arch2")).ok());
  ASSERT_TRUE(env->CreateDirectory(dir.Path("arch1")).ok());
  ASSERT_TRUE(WriteStringToFile(dir.Path("file.dbf"), "").ok());
  EXPECT_FALSE(env->CreateDirectory(dir.Path("no/such/parent")).ok());

  std::vector<std::string> names;
  ASSERT_TRUE(env->ListDirectory(dir.path(), ListFilter::kDirectoriesOnly, &names).ok());
  EXPECT_EQ(names, (std::vector<std::string>{"arch1", "arch2"}));
  ASSERT_TRUE(env->ListDirectory(dir.path(), ListFilter::kAll, &names).ok());
  EXPECT_EQ(names, (std::vector<std::string>{"arch1", "arch2", "file.dbf"}));
  EXPECT_FALSE(env->ListDirectory(dir.Path("none"), ListFilter::kAll, &names).ok());
}

TEST(EnvTest, FileSeekReadWriteAndPositionalAccess) {
  TempDir dir;
  std::unique_ptr<File> f;
  ASSERT_TRUE(Env::Current()->OpenFile(dir.Path("f"), OpenMode::kCreate, &f).ok());
  ASSERT_TRUE(f->Write("hello world", 11).ok());
  f->Seek(6);
  char buf[16];
  size_t got = 0;
  ASSERT_TRUE(f->Read(sizeof buf, buf, &got).ok());
  EXPECT_EQ(std::string(buf, got), "world");
  ASSERT_TRUE(f->WriteAt(0, "HELLO", 5).ok());
  ASSERT_TRUE(f->Truncate(8).ok());
  uint64_t size = 0;
  ASSERT_TRUE(f->Size(&size).ok());
  EXPECT_EQ(size, 8u);
  ASSERT_TRUE(f->Close().ok());
  EXPECT_EQ(Read(dir.Path("f")), "HELLO wo");
  EXPECT_TRUE(Env::Current()->OpenFile(dir.Path("none"), OpenMode::kReadWrite, &f).IsNotFound());
}

TEST(EnvTest, OpensRegularFilesOnlyAndNeverWaits) {
  TempDir dir;
  ASSERT_TRUE(Env::Current()->CreateDirectory(dir.Path("folder")).ok());
  std::vector<std::string> others = {dir.Path("folder"), dir.Path("FOLDER")};
#ifndef _WIN32
  // A FIFO would hold a plain open until a writer came along.
  ASSERT_TRUE(testing::MakeFifo(dir.Path("TANDRIL.EXE")));
  others.push_back(dir.Path("TANDRIL.EXE"));
  others.push_back(dir.Path("tandril.exe"));
  others.push_back("/dev/null");
#else
  others.push_back("NUL");
#endif
  for (const std::string& path : others) {
    for (OpenMode mode : {OpenMode::kReadOnly, OpenMode::kReadWrite, OpenMode::kCreate}) {
      SCOPED_TRACE(path + " in mode " + std::to_string(static_cast<int>(mode)));
      Status s;
      auto open = [&] {
        std::unique_ptr<File> f;
        s = Env::Current()->OpenFile(path, mode, &f);
      };
#ifndef _WIN32
      ASSERT_TRUE(testing::EndsWithoutAWriter(dir.Path("TANDRIL.EXE"), open));
      // Copies go through the same open here (Windows copies with CopyFileA).
      EXPECT_FALSE(Env::Current()->CopyFile(path, dir.Path("copy")).ok());
#else
      open();
#endif
      EXPECT_TRUE(s.IsIOError()) << s.ToString();
    }
  }
  EXPECT_TRUE(Env::Current()->DirectoryExists(dir.Path("folder")));
  EXPECT_FALSE(Env::Current()->FileExists(dir.Path("copy")));
}

// A test can replace the Env to fail one chosen operation everywhere.
class FailingCopyEnv : public EnvWrapper {
 public:
  FailingCopyEnv() : EnvWrapper(Env::Default()) {}
  Status CopyFile(const std::string&, const std::string&) override {
    ++copies;
    return Status::IOError("injected");
  }
  int copies = 0;
};

TEST(EnvTest, WrapperReplacesTheCurrentEnv) {
  TempDir dir;
  ASSERT_TRUE(WriteStringToFile(dir.Path("a"), "x").ok());
  FailingCopyEnv failing;
  {
    ScopedEnv scoped(&failing);
    EXPECT_EQ(Env::Current(), &failing);
    EXPECT_TRUE(Env::Current()->CopyFile(dir.Path("a"), dir.Path("b")).IsIOError());
    EXPECT_TRUE(Env::Current()->FileExists(dir.Path("a")));
  }
  EXPECT_EQ(Env::Current(), Env::Default());
  EXPECT_EQ(failing.copies, 1);
}

// The hint takes only whole pages inside the area: the bytes around it and
// in it stay as they were, whatever the area's bounds.
TEST(EnvTest, LargeWorkAreaHintLeavesEveryByteAsItWas) {
  std::vector<char> memory(size_t{9} << 20);
  for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<char>(i * 7 + 3);
  const std::vector<char> before = memory;
  struct Area {
    size_t offset, bytes;
  } areas[] = {{0, memory.size()},
               {1, (size_t{5} << 20) + 4093},
               {4097, size_t{2} << 20},
               {12345, 100},
               {0, 0}};
  for (const Area& a : areas) AdviseLargeWorkArea(memory.data() + a.offset, a.bytes);
  AdviseLargeWorkArea(nullptr, size_t{8} << 20);
  EXPECT_TRUE(memory == before);
  memory.assign(memory.size(), 'x');  // and the pages still take writes
  EXPECT_EQ(std::count(memory.begin(), memory.end(), 'x'), static_cast<long>(memory.size()));
}

// The writeback hint changes no byte of a file still being written, finds
// a name spelt in another case, and is harmless on what is no regular file.
TEST(EnvTest, WritebackHintLeavesTheFileAsItWas) {
  TempDir dir;
  Env* env = Env::Default();
  std::string text(size_t{3} << 20, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 13 + 5);
  std::unique_ptr<File> file;
  ASSERT_TRUE(env->OpenFile(dir.Path("submit.dbf"), OpenMode::kCreate, &file).ok());
  ASSERT_TRUE(file->WriteAt(0, text.data(), text.size()).ok());
  env->StartWriteback(dir.Path("SUBMIT.DBF"));
  ASSERT_TRUE(file->WriteAt(text.size(), "end", 3).ok());  // still open for writing
  ASSERT_TRUE(file->Close().ok());
  env->StartWriteback(dir.Path("none.dbf"));
  env->StartWriteback(dir.path());
  std::string back;
  ASSERT_TRUE(ReadFileToString(dir.Path("submit.dbf"), &back).ok());
  EXPECT_TRUE(back == text + "end");
}

}  // namespace
TEST(FaultEnvTest, FailsTheNthMatchingCallOnceOrFromThenOn) {
  testing::TempDir dir;
  for (const char* name : {"a.dbf", "b.mdx"}) {
    ASSERT_TRUE(WriteStringToFile(dir.Path(name), "x").ok());
  }
  struct Case {
    const char* pattern;  // matched against the copy's target
    int nth;
    bool persistent;
    std::vector<bool> fails;  // the copies of a.dbf, b.mdx, a.dbf, a.dbf in turn
  };
  const Case kCases[] = {
      {"*.dbf", 2, false, {false, false, true, false}},
      {"*.dbf", 2, true, {false, false, true, true}},
      {"*t_b.m?x", 1, false, {false, true, false, false}},
      {"", 1, true, {true, true, true, true}},
      {"*/nowhere/*", 1, true, {false, false, false, false}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pattern);
    testing::FaultEnv env;
    env.FailNth(testing::FaultOp::kCopy, c.pattern, c.nth, c.persistent);
    std::vector<bool> fails;
    for (const char* name : {"a.dbf", "b.mdx", "a.dbf", "a.dbf"}) {
      fails.push_back(!env.CopyFile(dir.Path(name), dir.Path(std::string("t_") + name)).ok());
    }
    EXPECT_EQ(fails, c.fails);
    EXPECT_EQ(env.calls(testing::FaultOp::kCopy), 4);
  }
}

}  // namespace dbup
