// A run of the update killed at one file operation after another, as a power
// cut or a killed installer would stop it, and the call after it: every run
// must end with the tables of an uninterrupted run, byte for byte. The child
// process stops dead (_exit) at the chosen call of the fault-injecting Env,
// so the kill points are exact and repeatable; no timer is involved.
//
// Also: a kill inside the rollback, writes lost to a power cut, a full disk
// swept over byte budgets, a live file held open in an archive, a second run
// while one holds the lock, a damaged journal, and the reindex export as the
// call after a kill.
//
// Sizes: DBUP_CRASH_POINTS sets the kill points of a sweep (default 24);
// DBUP_CRASH_FULL=1 kills at every file operation of the run instead.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "installation.h"
#include "job/job_context.h"
#include "platform/env.h"
#include "platform/path.h"
#include "support/command.h"
#include "support/environment.h"
#include "support/fault_env.h"
#include "support/table_views.h"
#include "support/temp_dir.h"
#include "update/host_version.h"
#include "update/level_table.h"
#include "update/run_journal.h"
#include "update/run_recovery.h"
#include "update/step_messages.h"
#include "update/update_databases.h"

namespace dbup::update {
namespace {

namespace fs = std::filesystem;
using testing::FaultEnv;
using testing::FaultOp;
using testing::SizeFromEnvironment;

constexpr int kKilled = 77;
constexpr char kNewest[] = "2.16.0.100";
constexpr char kOldest[] = "1.65.0.100";

// The calls that change a file or folder: each is a moment a crash can come.
bool Changes(FaultOp op) {
  switch (op) {
    case FaultOp::kCreate:
    case FaultOp::kWrite:
    case FaultOp::kTruncate:
    case FaultOp::kCopy:
    case FaultOp::kMove:
    case FaultOp::kRename:
    case FaultOp::kDelete:
    case FaultOp::kCreateDirectory:
      return true;
    default:
      return false;
  }
}

using Call = std::pair<FaultOp, std::string>;

// Sets a hook on env that numbers the changing calls from 1 and hands each
// to `at`; a call `at` fails fails.
void NumberChanges(FaultEnv* env, std::function<Status(long n, const Call& call)> at) {
  auto count = std::make_shared<long>(0);
  env->SetHook([count, at](FaultOp op, const std::string& path) {
    if (!Changes(op)) return Status::OK();
    return at(++*count, Call{op, path});
  });
}

// Every k-th of `total` calls, k chosen for about `count` points (every call
// with DBUP_CRASH_FULL).
std::vector<long> KillPoints(long total, long count, long* k) {
  *k = SizeFromEnvironment("DBUP_CRASH_FULL", 0) != 0 ? 1
                                                      : std::max(1L, total / std::max(1L, count));
  std::vector<long> points;
  for (long n = 1; n <= total; n += *k) points.push_back(n);
  return points;
}

void PrintOutcomes(const char* sweep, const std::vector<long>& points, long k, long total,
                   const std::map<std::string, int>& outcomes) {
  std::printf("%s: %zu kill points, every %ld of %ld calls;", sweep, points.size(), k, total);
  for (const auto& [outcome, count] : outcomes) std::printf(" %s %d", outcome.c_str(), count);
  std::printf("\n");
  std::fflush(stdout);
}

// A generated installation at one version, and what an uninterrupted run
// makes of it.
struct Installation {
  std::string root;  // the template, copied for every run
  Snapshot before;
  Snapshot after;
  std::string data;    // the data folder of the reference run
  std::string update;  // and its work and backup folders
  std::string backup;
  std::vector<Call> calls;  // the changing calls of that run, in order
};

class CrashSweepTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    quiet_ = new FaultEnv;
    quiet_->SkipRealFlushes();
    Env::SetCurrent(quiet_);
    tmp_ = new testing::TempDir;
  }
  static void TearDownTestSuite() {
    for (auto& [version, installation] : installations_) delete installation;
    installations_.clear();
    delete tmp_;
    Env::SetCurrent(nullptr);
    delete quiet_;
  }

  // Made once per version.
  static const Installation& Of(const std::string& version) {
    Installation*& made = installations_[version];
    if (made != nullptr) return *made;
    made = new Installation;
    THostVersion parsed;
    EXPECT_TRUE(ParseVersionText(version, &parsed));
    fixture::InstallOptions o;
    o.root = tmp_->Path("template-" + version);
    o.version = version;
    o.level = LookUpStructureLevel(parsed).level;
    o.claims = 8;
    o.archives_per_family = 1;
    EXPECT_TRUE(fixture::WriteInstallation(o).ok());
    made->root = o.root;
    made->before = Take(fixture::DirsOf(o.root).data);
    JobContext ctx = Fresh(*made, "reference-" + version);
    FaultEnv recording(quiet_);
    NumberChanges(&recording, [&](long, const Call& call) {
      made->calls.push_back(call);
      return Status::OK();
    });
    {
      ScopedEnv scoped(&recording);
      EXPECT_TRUE(UpdateDatabases(ctx, version.c_str())) << ctx.error_text;
    }
    made->after = Take(ctx.dirs.data);
    made->data = ctx.dirs.data;
    made->update = ctx.dirs.update;
    made->backup = ctx.dirs.backup;
    return *made;
  }

  // A copy of the template installation with its working folders.
  static JobContext Fresh(const Installation& installation, const std::string& name) {
    const std::string root = tmp_->Path(name);
    fs::remove_all(root);
    fs::copy(installation.root, root, fs::copy_options::recursive);
    JobContext ctx;
    ctx.dirs = fixture::JobFoldersOf(root);
    CreateDirectoryPath(ctx.dirs.backup);
    CreateDirectoryPath(ctx.dirs.private_dir);
    return ctx;
  }

  // Runs the update in a child process under env; the child's exit status.
  static int RunInChild(JobContext& ctx, const std::string& version, Env* env) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      ScopedEnv scoped(env);
      ::_exit(UpdateDatabases(ctx, version.c_str()) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Runs the update in a child process that dies at change call `point`;
  // power_cut: the kill also loses every write not yet flushed. The child's
  // exit status.
  static int KillAt(JobContext& ctx, const std::string& version, long point, bool power_cut) {
    FaultEnv killing(quiet_);
    if (power_cut) killing.TrackUnflushedWrites();
    NumberChanges(&killing, [&](long n, const Call&) {
      if (n != point) return Status::OK();
      if (power_cut) killing.PowerCut();
      ::_exit(kKilled);
    });
    return RunInChild(ctx, version, &killing);
  }

  // Kills a run at every chosen point, lets the next call run, and expects
  // the tables of an uninterrupted run. power_cut: the kill also loses every
  // write not yet flushed.
  static void Sweep(const char* name, const std::string& version, long count, bool power_cut) {
    const Installation& installation = Of(version);
    const long total = static_cast<long>(installation.calls.size());
    ASSERT_GT(total, 100);
    long k = 1;
    const std::vector<long> points = KillPoints(total, count, &k);
    std::map<std::string, int> outcomes;
    for (long point : points) {
      SCOPED_TRACE(std::string(name) + " at call " + std::to_string(point) + " of " + version);
      JobContext ctx = Fresh(installation, "kill");
      EXPECT_EQ(KillAt(ctx, version, point, power_cut), kKilled);
      const bool ok = UpdateDatabases(ctx, version.c_str());
      EXPECT_TRUE(ok) << ctx.error_text;
      const Snapshot result = Take(ctx.dirs.data);
      ExpectSameFiles(installation.after, result);
      ++outcomes[ok && result == installation.after ? "recovered" : "LOST"];
    }
    PrintOutcomes(name, points, k, total, outcomes);
    EXPECT_EQ(outcomes["recovered"], static_cast<int>(points.size()));
  }

  // The number of the last changing call of the run that matches.
  static long LastCall(const Installation& installation, FaultOp op, const std::string& prefix) {
    long last = 0;
    for (size_t i = 0; i < installation.calls.size(); ++i) {
      const auto& [call_op, path] = installation.calls[i];
      if (call_op == op && path.starts_with(prefix)) last = static_cast<long>(i) + 1;
    }
    return last;
  }

  // What reaches the disk is modelled by the fault-injecting Envs, so every
  // call of the suite runs without the real flushes.
  static FaultEnv* quiet_;
  static testing::TempDir* tmp_;
  static std::map<std::string, Installation*> installations_;
};

FaultEnv* CrashSweepTest::quiet_ = nullptr;
testing::TempDir* CrashSweepTest::tmp_ = nullptr;
std::map<std::string, Installation*> CrashSweepTest::installations_;

TEST_F(CrashSweepTest, TheReferenceRunConvertedEveryTableAndKeptItSound) {
  for (const char* version : {kNewest, kOldest}) {
    const Installation& installation = Of(version);
    EXPECT_NE(installation.before, installation.after);
    for (const auto& [path, bytes] : installation.after) {
      if (!path.ends_with(".dbf")) continue;
      int status = 0;
      const std::string out = Dbftool("check " + installation.data + path, &status);
      EXPECT_EQ(status, 0) << version << " " << path << "\n" << out;
    }
  }
}

TEST_F(CrashSweepTest, AKillAtAnyFileOperationIsRecoveredByTheNextCall) {
  Sweep("crash sweep", kNewest, SizeFromEnvironment("DBUP_CRASH_POINTS", 24), false);
}

TEST_F(CrashSweepTest, AKillAtAnyFileOperationFromTheOldestVersionIsRecovered) {
  Sweep("crash sweep from the oldest version", kOldest,
        SizeFromEnvironment("DBUP_CRASH_POINTS", 24) / 3, false);
}

TEST_F(CrashSweepTest, WritesLostToAPowerCutAreRecoveredToo) {
  Sweep("power-cut sweep", kNewest, SizeFromEnvironment("DBUP_CRASH_POINTS", 24) / 2, true);
}

// From the oldest version tables are replaced by several steps, whose later
// backups are not flushed: the cut loses them too.
TEST_F(CrashSweepTest, WritesLostToAPowerCutFromTheOldestVersionAreRecoveredToo) {
  Sweep("power-cut sweep from the oldest version", kOldest,
        SizeFromEnvironment("DBUP_CRASH_POINTS", 24) / 3, true);
}

// The swaps rename the filled tables into place unflushed, and the run
// flushes them before its journal goes: a power cut the moment a finished
// run returns loses none of them.
TEST_F(CrashSweepTest, APowerCutRightAfterAFinishedRunLosesNothing) {
  for (const char* version : {kNewest, kOldest}) {
    SCOPED_TRACE(version);
    const Installation& installation = Of(version);
    JobContext ctx = Fresh(installation, "cut-after-run");
    FaultEnv env(quiet_);
    env.TrackUnflushedWrites();
    {
      ScopedEnv scoped(&env);
      ASSERT_TRUE(UpdateDatabases(ctx, version)) << ctx.error_text;
    }
    env.PowerCut();
    ExpectSameFiles(installation.after, Take(ctx.dirs.data));
    EXPECT_FALSE(Env::Current()->FileExists(RunJournal::PathIn(ctx.dirs.backup)));
  }
}

// The work copies' index rebuilds are not flushed: until the run flushes the
// tables it swapped in, its journal covers them. A power cut right after a
// rebuild, after the first swap of a rebuilt index, or at the last swap
// loses what was not flushed, and the next call puts back every table from
// before the run, byte for byte, before it updates them again.
TEST_F(CrashSweepTest, APowerCutAfterAWorkCopyWasReindexedIsPutRightByTheNextCall) {
  const Installation& installation = Of(kOldest);
  long rebuilt = 0, first_swap = 0, last_swap = 0;
  std::string swapped_index;  // relative to the data folder
  for (size_t i = 0; i < installation.calls.size(); ++i) {
    const auto& [op, path] = installation.calls[i];
    if (op != FaultOp::kRename) continue;
    const long n = static_cast<long>(i) + 1;
    const bool index = path.ends_with(".mdx");
    const bool work =
        path.starts_with(installation.update) && !path.starts_with(installation.backup);
    if (rebuilt == 0 && work && index) rebuilt = n;
    if (!path.starts_with(installation.data)) continue;
    if (rebuilt != 0 && first_swap == 0 && index) {
      first_swap = n;
      swapped_index = path.substr(installation.data.size());
    }
    last_swap = n;
  }
  ASSERT_GT(rebuilt, 0);
  ASSERT_GT(first_swap, rebuilt);
  ASSERT_GT(last_swap, first_swap);
  // The kill comes before the call it is at.
  for (long point : {rebuilt + 1, first_swap + 1, last_swap}) {
    SCOPED_TRACE("power cut at call " + std::to_string(point));
    JobContext ctx = Fresh(installation, "cut-after-rebuild");
    ASSERT_EQ(KillAt(ctx, kOldest, point, /*power_cut=*/true), kKilled);
    if (point > first_swap) {
      // The swapped-in index was never flushed: the cut took it.
      EXPECT_FALSE(Env::Current()->FileExists(ctx.dirs.data + swapped_index)) << swapped_index;
    }
    std::unique_ptr<FileLock> lock;
    ASSERT_TRUE(BeginGuardedRun(ctx, &lock)) << ctx.error_text;
    // Tables an add step made stay, in the state a later step's backup
    // of them holds, as on a rollback.
    Snapshot restored = Take(ctx.dirs.data);
    std::erase_if(restored, [&](const auto& file) {
      const bool added = installation.before.count(file.first) == 0;
      EXPECT_TRUE(!added || installation.after.count(file.first) != 0) << file.first;
      return added;
    });
    ExpectSameFiles(installation.before, restored);
    lock.reset();
    ASSERT_TRUE(UpdateDatabases(ctx, kOldest)) << ctx.error_text;
    ExpectSameFiles(installation.after, Take(ctx.dirs.data));
  }
}

// A table's second backup in a run is not flushed: the pre-run copy the
// journal holds is the one a recovery takes. A power cut after that copy was
// put in place, after the journal was written and while its step swaps
// loses it (or leaves it torn at the pre-run copy's size), and the next call
// still puts back every table from before the run, then updates them.
TEST_F(CrashSweepTest, APowerCutAfterAnUnflushedSecondBackupIsPutRightByTheNextCall) {
  const Installation& installation = Of(kOldest);
  const std::string& backup = installation.backup;
  long second = 0;
  std::string copy;  // relative to the backup folder
  std::set<std::string> backed_up;
  for (size_t i = 0; i < installation.calls.size() && second == 0; ++i) {
    const auto& [op, path] = installation.calls[i];
    if (op != FaultOp::kRename || !path.starts_with(backup) || !path.ends_with(".dbf") ||
        path.find("original") != std::string::npos) {
      continue;
    }
    if (!backed_up.insert(path).second) {
      second = static_cast<long>(i) + 1;
      copy = path.substr(backup.size());
    }
  }
  ASSERT_GT(second, 0);
  long live_delete = 0, live_swap = 0;
  for (size_t i = second; i < installation.calls.size(); ++i) {
    const auto& [op, path] = installation.calls[i];
    if (!path.starts_with(installation.data)) continue;
    const long n = static_cast<long>(i) + 1;
    if (live_delete == 0 && op == FaultOp::kDelete) live_delete = n;
    if (live_swap == 0 && op == FaultOp::kRename) live_swap = n;
  }
  ASSERT_GT(live_delete, second);
  ASSERT_GT(live_swap, live_delete);
  const size_t slash = copy.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? "" : copy.substr(0, slash + 1);
  const std::string name = copy.substr(folder.size(), copy.size() - folder.size() - 4);
  // The kill comes before the call it is at.
  for (long point : {second + 1, live_delete, live_swap + 1}) {
    for (bool torn : {false, true}) {
      SCOPED_TRACE("power cut at call " + std::to_string(point) + (torn ? ", torn copy" : ""));
      JobContext ctx = Fresh(installation, "cut-after-second-backup");
      ASSERT_EQ(KillAt(ctx, kOldest, point, /*power_cut=*/true), kKilled);
      const std::string lost = ctx.dirs.backup + copy;
      EXPECT_FALSE(Env::Current()->FileExists(lost)) << lost;
      if (torn) {
        RunJournal journal;
        ASSERT_TRUE(RunJournal::Read(ctx.dirs.backup, &journal).ok());
        const JournalTable* table = journal.Find(folder, name);
        ASSERT_NE(table, nullptr) << copy;
        ASSERT_EQ(table->files.front().ext, ".dbf");
        ASSERT_TRUE(WriteStringToFile(lost, std::string(table->files.front().size, '\0')).ok());
      }
      std::unique_ptr<FileLock> lock;
      ASSERT_TRUE(BeginGuardedRun(ctx, &lock)) << ctx.error_text;
      // Tables an add step made stay, as on a rollback.
      Snapshot restored = Take(ctx.dirs.data);
      std::erase_if(restored,
                    [&](const auto& file) { return installation.before.count(file.first) == 0; });
      ExpectSameFiles(installation.before, restored);
      lock.reset();
      ASSERT_TRUE(UpdateDatabases(ctx, kOldest)) << ctx.error_text;
      ExpectSameFiles(installation.after, Take(ctx.dirs.data));
    }
  }
}

// Tables that may not survive a power cut are no finished update: a flush
// that fails at the end of the run fails its last step, and every replaced
// table is put back.
TEST_F(CrashSweepTest, AFlushThatFailsAtTheEndOfTheRunPutsEveryTableBack) {
  const Installation& installation = Of(kNewest);
  JobContext ctx = Fresh(installation, "flush-fails");
  FaultEnv env(quiet_);
  env.FailNth(FaultOp::kSync, ctx.dirs.data + "*.dbf");
  bool ok = true;
  {
    ScopedEnv scoped(&env);
    ok = UpdateDatabases(ctx, kNewest);
  }
  EXPECT_FALSE(ok);
  EXPECT_EQ(env.failures(), 1);
  EXPECT_TRUE(ctx.error_text.starts_with("Update")) << ctx.error_text;
  EXPECT_NE(ctx.error_text.find(std::string("- ") + kCopyBack), std::string::npos)
      << ctx.error_text;
  ExpectSameFiles(installation.before, Take(ctx.dirs.data));
  EXPECT_FALSE(Env::Current()->FileExists(RunJournal::PathIn(ctx.dirs.backup)));
}

// A run that fails at its last copy into the data directory rolls every step
// back; a kill at any call of that rollback is finished by the next call.
TEST_F(CrashSweepTest, AKillDuringTheRollbackIsFinishedByTheNextCall) {
  const Installation& installation = Of(kNewest);
  const long failing = LastCall(installation, FaultOp::kRename, installation.data);
  ASSERT_GT(failing, 0);
  // The calls of the failed run, the rollback's last.
  long total = 0;
  {
    JobContext ctx = Fresh(installation, "count-rollback");
    FaultEnv failing_env(quiet_);
    NumberChanges(&failing_env, [&](long n, const Call&) {
      total = n;
      return n == failing ? Status::IOError("disk full") : Status::OK();
    });
    {
      ScopedEnv scoped(&failing_env);
      EXPECT_FALSE(UpdateDatabases(ctx, kNewest));
    }
    ExpectSameFiles(installation.before, Take(ctx.dirs.data));
  }
  ASSERT_GT(total, failing);
  long k = 1;
  std::vector<long> points =
      KillPoints(total - failing, SizeFromEnvironment("DBUP_CRASH_POINTS", 24) / 2, &k);
  for (long& point : points) point += failing;
  std::map<std::string, int> outcomes;
  for (long point : points) {
    SCOPED_TRACE("killed at rollback call " + std::to_string(point));
    JobContext ctx = Fresh(installation, "rollback-kill");
    FaultEnv env(quiet_);
    NumberChanges(&env, [&](long n, const Call&) {
      if (n == point) ::_exit(kKilled);
      return n == failing ? Status::IOError("disk full") : Status::OK();
    });
    EXPECT_EQ(RunInChild(ctx, kNewest, &env), kKilled);
    // The next call's recovery alone puts back the tables from before.
    std::unique_ptr<FileLock> lock;
    EXPECT_TRUE(BeginGuardedRun(ctx, &lock)) << ctx.error_text;
    const Snapshot result = Take(ctx.dirs.data);
    ExpectSameFiles(installation.before, result);
    ++outcomes[result == installation.before ? "recovered" : "LOST"];
  }
  PrintOutcomes("rollback sweep", points, k, total, outcomes);
  EXPECT_EQ(outcomes["recovered"], static_cast<int>(points.size()));
}

TEST_F(CrashSweepTest, AFullDiskLeavesTheTablesAsTheyWereOrTheNextCallRestoresThem) {
  const Installation& installation = Of(kNewest);
  // What an uninterrupted run writes at its fullest, to spread the budgets over.
  int64_t peak = 0;
  {
    JobContext ctx = Fresh(installation, "measure");
    FaultEnv unlimited(quiet_);
    unlimited.SetWriteBudget(uint64_t{1} << 40);
    unlimited.SetHook([&](FaultOp, const std::string&) {
      peak = std::max(peak, unlimited.bytes_used());
      return Status::OK();
    });
    ScopedEnv scoped(&unlimited);
    ASSERT_TRUE(UpdateDatabases(ctx, kNewest)) << ctx.error_text;
  }
  ASSERT_GT(peak, 0);
  std::map<std::string, int> outcomes;
  constexpr int kBudgets = 16;
  for (int i = 0; i <= kBudgets; ++i) {
    const uint64_t budget = static_cast<uint64_t>(peak) * i / (kBudgets - 4);
    SCOPED_TRACE("budget " + std::to_string(budget));
    JobContext ctx = Fresh(installation, "full");
    FaultEnv full(quiet_);
    full.SetWriteBudget(budget);
    bool ok = false;
    {
      ScopedEnv scoped(&full);
      ok = UpdateDatabases(ctx, kNewest);
    }
    if (ok) {
      ExpectSameFiles(installation.after, Take(ctx.dirs.data));
      ++outcomes["completed"];
      continue;
    }
    const bool journal_kept = Env::Current()->FileExists(RunJournal::PathIn(ctx.dirs.backup));
    if (journal_kept) {
      EXPECT_NE(ctx.error_text.find(kRestoredByNextCall), std::string::npos) << ctx.error_text;
      // Space freed: the next call puts back what the rollback could not.
      std::unique_ptr<FileLock> lock;
      EXPECT_TRUE(BeginGuardedRun(ctx, &lock)) << ctx.error_text;
    }
    ExpectSameFiles(installation.before, Take(ctx.dirs.data));
    const bool refused = ctx.error_text.starts_with("Not enough disk space");
    ++outcomes[journal_kept ? "restored by the next call"
               : refused    ? "refused before the chain"
                            : "rolled back"];
  }
  std::printf("full disk sweep: %d budgets up to %lld bytes;", kBudgets + 1,
              static_cast<long long>(peak) * kBudgets / (kBudgets - 4));
  for (const auto& [outcome, count] : outcomes) std::printf(" %s %d;", outcome.c_str(), count);
  std::printf("\n");
  EXPECT_GT(outcomes["completed"], 0);
  EXPECT_GT(outcomes["rolled back"] + outcomes["restored by the next call"], 0);
}

// A live archive table that another program holds open once the rollback
// begins: it can be neither deleted nor replaced. The rollback restores
// everything else; the next call after its release restores it too.
TEST_F(CrashSweepTest, ALiveFileHeldOpenInAnArchiveIsRestoredOnceReleased) {
  const Installation& installation = Of(kNewest);
  const std::string& data = installation.data;
  const long failing = LastCall(installation, FaultOp::kRename, data);
  // The first archive table file the run replaces.
  std::string held_rel;
  for (const auto& [op, path] : installation.calls) {
    if (op == FaultOp::kRename && path.starts_with(data + "arch")) {
      held_rel = path.substr(data.size());
      break;
    }
  }
  ASSERT_FALSE(held_rel.empty());
  JobContext ctx = Fresh(installation, "held");
  const std::string held = ctx.dirs.data + held_rel;
  bool holding = false;
  FaultEnv env(quiet_);
  NumberChanges(&env, [&](long n, const Call& call) {
    if (n == failing) {
      holding = true;
      return Status::IOError("disk full");
    }
    const bool onto_held =
        call.second == held && (call.first == FaultOp::kDelete || call.first == FaultOp::kRename);
    return holding && onto_held ? Status::IOError(held + ": in use") : Status::OK();
  });
  {
    ScopedEnv scoped(&env);
    EXPECT_FALSE(UpdateDatabases(ctx, kNewest));
  }
  EXPECT_TRUE(ctx.error_text.ends_with(kRestoredByNextCall)) << ctx.error_text;
  // Everything else is back already.
  const Snapshot rolled_back = Take(ctx.dirs.data);
  for (const auto& [path, bytes] : installation.before) {
    if (path == held_rel) continue;
    EXPECT_TRUE(rolled_back.count(path) != 0 && rolled_back.at(path) == bytes) << path;
  }
  // Released, the next call restores the rest, then updates.
  std::unique_ptr<FileLock> lock;
  ASSERT_TRUE(BeginGuardedRun(ctx, &lock)) << ctx.error_text;
  ExpectSameFiles(installation.before, Take(ctx.dirs.data));
  lock.reset();
  ASSERT_TRUE(UpdateDatabases(ctx, kNewest)) << ctx.error_text;
  ExpectSameFiles(installation.after, Take(ctx.dirs.data));
}

// Two runs at once: the second fails with the lock message and changes
// nothing; the first completes as if alone.
TEST_F(CrashSweepTest, ASecondRunMeanwhileFailsWithTheLockMessage) {
  const Installation& installation = Of(kNewest);
  JobContext ctx = Fresh(installation, "locked");
  const std::string paused = tmp_->Path("paused");
  const std::string go = tmp_->Path("go");
  fs::remove(paused);
  fs::remove(go);
  // The first run stops in the middle of its first swap until told to go on.
  FaultEnv pausing(quiet_);
  const std::string data = ctx.dirs.data;
  NumberChanges(&pausing, [&](long, const Call& call) {
    if (call.first == FaultOp::kRename && call.second.starts_with(data) && !fs::exists(paused)) {
      fs::create_directory(paused);
      for (int i = 0; i < 6000 && !fs::exists(go); ++i) ::usleep(10000);
    }
    return Status::OK();
  });
  std::fflush(nullptr);
  const pid_t first = ::fork();
  if (first == 0) {
    ScopedEnv scoped(&pausing);
    ::_exit(UpdateDatabases(ctx, kNewest) ? 0 : 1);
  }
  for (int i = 0; i < 6000 && !fs::exists(paused); ++i) ::usleep(10000);
  ASSERT_TRUE(fs::exists(paused));
  const Snapshot meanwhile = Take(ctx.dirs.data);
  JobContext second = ctx;
  EXPECT_FALSE(UpdateDatabases(second, kNewest));
  EXPECT_EQ(second.error_text,
            "Another update or reindex of these tables is running; try again when it has "
            "finished.");
  ExpectSameFiles(meanwhile, Take(ctx.dirs.data));
  fs::create_directory(go);
  int status = 0;
  ::waitpid(first, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ExpectSameFiles(installation.after, Take(ctx.dirs.data));
  // The lock went with the first run.
  ASSERT_TRUE(UpdateDatabases(ctx, kNewest)) << ctx.error_text;
  ExpectSameFiles(installation.after, Take(ctx.dirs.data));
}

TEST_F(CrashSweepTest, ADamagedJournalIsReportedAndNothingIsRestoredFromIt) {
  // Killed as it puts its first new table in place: the live files are gone
  // and only the journal knows where their copies are.
  const Installation& installation = Of(kNewest);
  const std::string& data = installation.data;
  long first_swap = 0;
  for (size_t i = 0; i < installation.calls.size() && first_swap == 0; ++i) {
    const auto& [op, path] = installation.calls[i];
    if (op == FaultOp::kRename && path.starts_with(data)) first_swap = static_cast<long>(i) + 1;
  }
  ASSERT_GT(first_swap, 0);
  JobContext ctx = Fresh(installation, "damaged");
  ASSERT_EQ(KillAt(ctx, kNewest, first_swap, /*power_cut=*/false), kKilled);
  const std::string path = RunJournal::PathIn(ctx.dirs.backup);
  std::string journal;
  ASSERT_TRUE(ReadFileToString(path, &journal).ok());
  const Snapshot killed = Take(ctx.dirs.data);
  ASSERT_NE(killed, installation.before);
  for (const std::string& damaged :
       {journal.substr(0, journal.size() / 2), journal.substr(0, journal.size() - 1),
        std::string("x") + journal.substr(1), std::string()}) {
    ASSERT_TRUE(WriteStringToFile(path, damaged).ok());
    JobContext next = ctx;
    EXPECT_FALSE(UpdateDatabases(next, kNewest));
    EXPECT_TRUE(
        next.error_text.starts_with("Unable to recover an interrupted update: its journal " + path))
        << next.error_text;
    ExpectSameFiles(killed, Take(ctx.dirs.data));
  }
  // Whole again, it is acted on.
  ASSERT_TRUE(WriteStringToFile(path, journal).ok());
  ASSERT_TRUE(UpdateDatabases(ctx, kNewest)) << ctx.error_text;
  ExpectSameFiles(installation.after, Take(ctx.dirs.data));
}

TEST_F(CrashSweepTest, TheReindexExportPutsAKilledUpdateRightBeforeItRebuilds) {
  // Killed in the middle of the last step's swap, the data folder holds new
  // tables beside old ones; the host's next call may be the reindex.
  const Installation& installation = Of(kNewest);
  const long last_swap = LastCall(installation, FaultOp::kRename, installation.data);
  ASSERT_GT(last_swap, 0);
  JobContext ctx = Fresh(installation, "reindex-after-kill");
  ASSERT_EQ(KillAt(ctx, kNewest, last_swap, /*power_cut=*/false), kKilled);
  const std::string journal = RunJournal::PathIn(ctx.dirs.backup);
  ASSERT_TRUE(Env::Current()->FileExists(journal));
  ASSERT_NE(Take(ctx.dirs.data), installation.before);

  // The copy's registry names the copy's folders.
  const std::string root = tmp_->Path("reindex-after-kill");
  std::string registry;
  ASSERT_TRUE(ReadFileToString(JoinPath(root, "registry.reg"), &registry).ok());
  for (size_t at = 0; (at = registry.find(installation.root, at)) != std::string::npos;) {
    registry.replace(at, installation.root.size(), root);
    at += root.size();
  }
  ASSERT_TRUE(WriteStringToFile(JoinPath(root, "registry.reg"), registry).ok());
  int status = -1;
  const std::string out = testing::CommandOutput(
      std::string(DBUP_TOOL) + " reindex --registry " + JoinPath(root, "registry.reg") + " 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_FALSE(Env::Current()->FileExists(journal));
  // Every table is the one from before the run again; only the indexes the
  // reindex rebuilt may differ.
  Snapshot restored = Take(ctx.dirs.data);
  Snapshot expected = installation.before;
  for (Snapshot* files : {&restored, &expected}) {
    std::erase_if(*files, [](const auto& file) { return file.first.ends_with(".mdx"); });
  }
  ExpectSameFiles(expected, restored);
  for (const auto& [path, bytes] : installation.before) {
    if (!path.ends_with(".dbf")) continue;
    const std::string check = Dbftool("check " + ctx.dirs.data + path, &status);
    EXPECT_EQ(status, 0) << path << "\n" << check;
  }
  // And the update, run again, ends as an uninterrupted one.
  ASSERT_TRUE(UpdateDatabases(ctx, kNewest)) << ctx.error_text;
  ExpectSameFiles(installation.after, Take(ctx.dirs.data));
}

}  // namespace
}  // namespace dbup::update
