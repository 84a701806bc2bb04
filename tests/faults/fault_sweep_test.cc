// Fault sweeps: an operation on a generated installation runs once to count
// its file operations, then once per k-th of them with that operation
// failing, once and from then on (a full disk, a locked file). An update
// must end with the newest structures, or with its step's message and the
// data folder and every archive byte for byte as before; the maintenance
// operations leave every file as before or as a clean run leaves it.
//
// k is chosen for DBUP_FAULT_SWEEP_RUNS runs per sweep and mode (default 40);
// DBUP_FAULT_SWEEP_ALL=1 fails every operation in turn (a nightly-size run);
// DBUP_FAULT_SWEEP_OPS=move,close sweeps only those kinds of operation.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "boundary/host_block.h"
#include "boundary/tool_entry.h"
#include "installation.h"
#include "platform/coding.h"
#include "platform/env.h"
#include "platform/path.h"
#include "platform/registry.h"
#include "support/environment.h"
#include "support/fault_env.h"
#include "support/table_views.h"
#include "support/temp_dir.h"
#include "update/catalogue.h"

namespace dbup {
namespace {

using boundary::Operation;
using testing::FaultEnv;
using testing::FaultOp;
using testing::SizeFromEnvironment;
using update::Snapshot;
using update::Take;

constexpr const char* kOpNames[] = {"open",     "create", "read",  "write",  "size",
                                    "truncate", "sync",   "close", "copy",   "move",
                                    "delete",   "mkdir",  "list",  "rename", "syncdir"};
static_assert(std::size(kOpNames) == static_cast<size_t>(FaultOp::kCount_));

// One file operation of a run: the nth call of its kind.
struct Target {
  FaultOp op;
  int nth;
};

// Every k-th call of each kind, its first always, sized for about `runs`
// targets in all.
std::vector<Target> Sample(const FaultEnv& counted, int runs, int* k, int* total) {
  *total = 0;
  for (size_t op = 0; op < static_cast<size_t>(FaultOp::kCount_); ++op) {
    *total += counted.calls(static_cast<FaultOp>(op));
  }
  *k = SizeFromEnvironment("DBUP_FAULT_SWEEP_ALL", 0) != 0
           ? 1
           : std::max(1, *total / std::max(1, runs));
  // DBUP_FAULT_SWEEP_OPS ("move,close") keeps the sweep to those kinds.
  const char* only = std::getenv("DBUP_FAULT_SWEEP_OPS");
  std::vector<Target> targets;
  for (size_t op = 0; op < static_cast<size_t>(FaultOp::kCount_); ++op) {
    if (only != nullptr && *only != '\0' &&
        ("," + std::string(only) + ",").find("," + std::string(kOpNames[op]) + ",") ==
            std::string::npos) {
      continue;
    }
    for (int n = 1; n <= counted.calls(static_cast<FaultOp>(op)); n += *k) {
      targets.push_back({static_cast<FaultOp>(op), n});
    }
  }
  return targets;
}

void WriteSnapshot(const std::string& dir, const Snapshot& files) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (const auto& [rel, bytes] : files) {
    const std::filesystem::path path = std::filesystem::path(dir) / rel;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
  }
}

// A generated installation whose data folder (archives included) is put
// back before every run, and whose work folders are removed.
class Installation {
 public:
  Installation(const std::string& version, int level) : version_(version) {
    fixture::InstallOptions o;
    o.root = tmp_.path();
    o.version = version;
    o.level = level;
    o.claims = 6;
    o.archives_per_family = 1;
    EXPECT_TRUE(fixture::WriteInstallation(o).ok());
    dirs_ = fixture::DirsOf(tmp_.path());
    ::setenv(kRegistryFileVariable, tmp_.Path("registry.reg").c_str(), 1);
    before_ = Take(dirs_.data);
  }
  ~Installation() { ::unsetenv(kRegistryFileVariable); }

  void Reset() {
    WriteSnapshot(dirs_.data, before_);
    std::filesystem::remove_all(dirs_.install + "update");
    std::filesystem::remove_all(dirs_.install + "private");
    if (prepare) prepare();
  }
  // Called at the end of every Reset (optional).
  std::function<void()> prepare;
  // Runs the operation through the exports' frame; its DBUP_ERR text, or ""
  // on success, and the failure's detail.
  bool Run(Operation operation, std::string* error, std::string* detail,
           const char* version = nullptr) {
    testing::HostBlock block;
    block.SetVersion(version != nullptr ? version : version_.c_str());
    boundary::ToolHooks hooks;
    const bool ok = boundary::RunOperation(operation, block.get(), &hooks) == 0;
    *error = ok ? "" : block.Error();
    *detail = hooks.detail;
    return ok;
  }

  const fixture::InstallationDirs& dirs() const { return dirs_; }
  const Snapshot& before() const { return before_; }
  Snapshot& before() { return before_; }
  const std::string& root() const { return tmp_.path(); }

 private:
  testing::TempDir tmp_;
  std::string version_;
  fixture::InstallationDirs dirs_;
  Snapshot before_;
};

// The paths whose bytes differ, or that only one side has (the first few).
std::string Differing(const Snapshot& expected, const Snapshot& actual) {
  std::string out;
  int shown = 0;
  auto note = [&](const std::string& path, const char* how) {
    if (++shown <= 6) out += path + how + " ";
  };
  for (const auto& [path, bytes] : expected) {
    const auto it = actual.find(path);
    if (it == actual.end()) {
      note(path, " (gone)");
    } else if (it->second != bytes) {
      note(path, "");
    }
  }
  for (const auto& [path, bytes] : actual) {
    if (expected.count(path) == 0) note(path, " (new)");
  }
  return out;
}

// How one faulted run ended.
enum class Outcome { kDone, kUndone, kLeftForRecovery, kWrong };

struct Tally {
  int runs = 0;
  std::map<Outcome, int> outcomes;
  int failures = 0;
  int causes_kept = 0;  // failures whose detail names the injected cause
  std::vector<std::string> left;
};

// Runs `operation` once clean, then once per sampled target and mode;
// `judge` decides each faulted run's outcome from its result and the files.
void Sweep(Installation& install, Operation operation, const char* what, const char* done,
           const char* undone, int runs_wanted,
           const std::function<Outcome(bool ok, const std::string& error, bool persistent,
                                       const Snapshot& after)>& judge) {
  install.Reset();
  FaultEnv counter;
  counter.SkipRealFlushes();  // counted, not waited for
  std::string error, detail;
  {
    ScopedEnv scoped(&counter);
    ASSERT_TRUE(install.Run(operation, &error, &detail)) << error;
  }
  int k = 1, total = 0;
  const std::vector<Target> targets =
      Sample(counter, SizeFromEnvironment("DBUP_FAULT_SWEEP_RUNS", runs_wanted), &k, &total);

  std::map<bool, Tally> tallies;
  for (const bool persistent : {false, true}) {
    Tally& tally = tallies[persistent];
    for (const Target& target : targets) {
      install.Reset();
      FaultEnv env;
      env.SkipRealFlushes();
      env.FailNth(target.op, "", target.nth, persistent,
                  Status::IOError("injected fault: No space left on device"));
      bool ok;
      {
        ScopedEnv scoped(&env);
        ok = install.Run(operation, &error, &detail);
      }
      const Outcome outcome = judge(ok, error, persistent, Take(install.dirs().data));
      ++tally.runs;
      ++tally.outcomes[outcome];
      if (!ok) {
        ++tally.failures;
        if (detail.find("No space left on device") != std::string::npos) ++tally.causes_kept;
      }
      const std::string where = std::string(kOpNames[static_cast<size_t>(target.op)]) + " #" +
                                std::to_string(target.nth) +
                                (persistent ? " from then on" : " once");
      if (outcome == Outcome::kLeftForRecovery) tally.left.push_back(where + ": " + error);
      // Support for looking into one outcome: DBUP_FAULT_SWEEP_KEEP names a
      // folder that receives a copy of each wrong run's data folder.
      if (const char* keep = std::getenv("DBUP_FAULT_SWEEP_KEEP");
          keep != nullptr && outcome == Outcome::kWrong) {
        std::string name = where;
        for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        std::filesystem::copy(install.dirs().data, std::string(keep) + "/" + name,
                              std::filesystem::copy_options::recursive);
      }
      EXPECT_NE(outcome, Outcome::kWrong)
          << what << ": " << where << (ok ? ": succeeded" : ": " + error) << "\n  " << detail;
    }
  }
  std::printf(
      "fault sweep, %s: %d file operations counted, k = %d (the first and every k-th call "
      "of each kind failed): %zu runs\n",
      what, total, k, targets.size() * 2);
  for (const auto& [persistent, tally] : tallies) {
    auto count = [&tally](Outcome o) {
      const auto it = tally.outcomes.find(o);
      return it == tally.outcomes.end() ? 0 : it->second;
    };
    std::printf(
        "  failing %s: %d runs, %d %s, %d %s, %d restored by the next call, %d wrong; "
        "%d of %d failures name the cause\n",
        persistent ? "from then on" : "once", tally.runs, count(Outcome::kDone), done,
        count(Outcome::kUndone), undone, count(Outcome::kLeftForRecovery), count(Outcome::kWrong),
        tally.causes_kept, tally.failures);
    for (const std::string& left : tally.left) std::printf("    left: %s\n", left.c_str());
  }
}

// A host version whose tables need no update: a call with it only puts back
// what an interrupted or unfinished run left.
constexpr char kCurrentVersion[] = "3.2.0.0";

// The update: updated (exactly as a clean run leaves the data) or restored
// (exactly as before, with a step's message); a fault that persists into the
// rollback may leave the data for the next call to put back, which must
// then restore it byte for byte.
// `after` without the files of tables that an add-if-missing step from
// `level` on created where `before` had none: such a step replaces nothing,
// and what it added stays when the run is rolled back.
Snapshot WithoutAddedTables(const Snapshot& before, Snapshot after, int level) {
  std::set<std::string> added;
  for (const update::StepRow& row : update::Catalogue()) {
    if (row.form != update::Form::kAddIfMissing || row.number < level) continue;
    for (size_t t = 0; t < row.table_count(); ++t) added.insert(row.tables[t]);
  }
  std::erase_if(after, [&](const auto& file) {
    std::string name(BaseName(file.first));
    return before.count(file.first) == 0 && added.count(name.substr(0, name.find('.'))) != 0;
  });
  return after;
}

void SweepUpdate(const std::string& version, int level, int runs) {
  Installation install(version, level);
  std::string error, detail;
  install.Reset();
  ASSERT_TRUE(install.Run(Operation::kUpdateDatabaseStructures, &error, &detail)) << error;
  const Snapshot updated = Take(install.dirs().data);
  ASSERT_NE(updated, install.before());
  const std::regex step_message("Update[0-9]{4}- .*");
  Sweep(install, Operation::kUpdateDatabaseStructures, ("update from " + version).c_str(),
        "updated", "restored", runs,
        [&](bool ok, const std::string& message, bool persistent, const Snapshot& whole) {
          if (ok) {
            if (whole == updated) return Outcome::kDone;
            std::printf("    differs from a clean run: %s\n", Differing(updated, whole).c_str());
            return Outcome::kWrong;
          }
          const Snapshot after = WithoutAddedTables(install.before(), whole, level);
          // Before the chain (the working directories, the check of the
          // tables) a failure has its own text and must change nothing.
          if (after == install.before()) return Outcome::kUndone;
          std::printf("    differs from before: %s\n", Differing(install.before(), after).c_str());
          if (!std::regex_match(message, step_message) || !persistent) return Outcome::kWrong;
          std::string next_error, next_detail;
          if (!install.Run(Operation::kUpdateDatabaseStructures, &next_error, &next_detail,
                           kCurrentVersion)) {
            std::printf("    the next call failed: %s\n", next_error.c_str());
            return Outcome::kWrong;
          }
          const Snapshot recovered =
              WithoutAddedTables(install.before(), Take(install.dirs().data), level);
          if (recovered == install.before()) return Outcome::kLeftForRecovery;
          std::printf("    the next call left: %s\n",
                      Differing(install.before(), recovered).c_str());
          return Outcome::kWrong;
        });
}

TEST(FaultSweepTest, AnUpdateEndsUpdatedOrRestoredWhereverAFileOperationFails) {
  SweepUpdate("2.16.0.100", 177, 40);
}

TEST(FaultSweepTest, TheWholeChainEndsUpdatedOrRestoredWhereverAFileOperationFails) {
  SweepUpdate("1.65.0.100", 91, 15);
}

// The maintenance operations: every file as before or as a clean run left
// it; a file that is neither is half-written.
Outcome EachFileBeforeOrAfter(const Snapshot& before, const Snapshot& clean,
                              const Snapshot& after) {
  bool all_clean = true, all_before = true;
  for (const auto& [path, bytes] : after) {
    const auto b = before.find(path);
    const auto c = clean.find(path);
    const bool is_before = b != before.end() && b->second == bytes;
    const bool is_clean = c != clean.end() && c->second == bytes;
    if (!is_before && !is_clean) return Outcome::kWrong;
    all_before = all_before && is_before;
    all_clean = all_clean && is_clean;
  }
  if (after.size() != before.size() && after.size() != clean.size()) return Outcome::kWrong;
  return all_clean && after.size() == clean.size() ? Outcome::kDone : Outcome::kUndone;
}

TEST(FaultSweepTest, AReindexLeavesEveryFileAsBeforeOrRepaired) {
  Installation install("2.49.0.100", 202);
  // A header that counts a record fewer than its file holds, for the
  // repair to mend.
  std::string& submit = install.before().at("submit.dbf");
  submit[4] = static_cast<char>(submit[4] - 1);
  std::string error, detail;
  install.Reset();
  ASSERT_TRUE(install.Run(Operation::kReindexAllDatabaseFiles, &error, &detail)) << error;
  const Snapshot clean = Take(install.dirs().data);
  ASSERT_NE(clean.at("submit.dbf"), install.before().at("submit.dbf"));
  Sweep(install, Operation::kReindexAllDatabaseFiles, "reindex", "reindexed", "partly reindexed",
        40, [&](bool ok, const std::string&, bool, const Snapshot& after) {
          // The header repair reports nothing: when its own write fails (the
          // first write of the run), the reindex goes on and succeeds with
          // the header as it was and the index rebuilt over the records that
          // header counts. Every other file is as before or as a clean run.
          if (ok && after.at("submit.dbf") == install.before().at("submit.dbf")) {
            Snapshot others = after;
            others.erase("submit.mdx");
            Snapshot clean_others = clean;
            clean_others.erase("submit.mdx");
            Snapshot before_others = install.before();
            before_others.erase("submit.mdx");
            return EachFileBeforeOrAfter(before_others, clean_others, others) == Outcome::kWrong
                       ? Outcome::kWrong
                       : Outcome::kUndone;
          }
          return EachFileBeforeOrAfter(install.before(), clean, after);
        });
}

TEST(FaultSweepTest, RevenueCodeBackupAndRestoreLeaveNoHalfWrittenFile) {
  Installation install("2.49.0.100", 202);
  std::string error, detail;
  const std::string dump = install.dirs().install + "private/revupdmp.txt";
  install.Reset();
  ASSERT_TRUE(install.Run(Operation::kBackupRevenueCodeChargeData, &error, &detail)) << error;
  std::string written;
  ASSERT_TRUE(ReadFileToString(dump, &written).ok());
  ASSERT_FALSE(written.empty());
  // The backup: the whole dump or none at all.
  Sweep(install, Operation::kBackupRevenueCodeChargeData, "revenue code backup", "dumped",
        "not dumped", 30, [&](bool ok, const std::string&, bool, const Snapshot& after) {
          std::string now;
          const bool present = Env::Default()->FileExists(dump);
          if (present) ReadFileToString(dump, &now);
          if (after != install.before()) return Outcome::kWrong;
          if (ok) return present && now == written ? Outcome::kDone : Outcome::kWrong;
          return present ? Outcome::kWrong : Outcome::kUndone;
        });
}

// A table changed in place, record by record: its header and each record as
// before or as the clean run left them.
bool EachRecordBeforeOrAfter(const std::string& before, const std::string& clean,
                             const std::string& after) {
  if (after.size() != before.size() || clean.size() != before.size() || before.size() < 12) {
    return false;
  }
  const size_t header = DecodeFixed16(before.data() + 8);
  const size_t length = std::max<size_t>(1, DecodeFixed16(before.data() + 10));
  auto same = [&](size_t at, size_t n) {
    return after.compare(at, n, before, at, n) == 0 || after.compare(at, n, clean, at, n) == 0;
  };
  if (!same(0, header)) return false;
  for (size_t at = header; at < after.size(); at += length) {
    if (!same(at, std::min(length, after.size() - at))) return false;
  }
  return true;
}

TEST(FaultSweepTest, ARevenueCodeRestoreLeavesNoHalfWrittenRecord) {
  Installation install("2.49.0.100", 202);
  std::string error, detail;
  const std::string dump = install.dirs().install + "private/revupdmp.txt";
  install.Reset();
  ASSERT_TRUE(install.Run(Operation::kBackupRevenueCodeChargeData, &error, &detail)) << error;
  // Every amount of the dump changed, so the restore rewrites every record
  // that has a charge.
  std::string lines, changed;
  ASSERT_TRUE(ReadFileToString(dump, &lines).ok());
  for (size_t at = 0; at < lines.size();) {
    const size_t end = lines.find("\r\n", at);
    changed += lines.substr(at, 5) + "777.25\r\n";
    at = end == std::string::npos ? lines.size() : end + 2;
  }
  install.prepare = [&] {
    std::filesystem::create_directories(install.dirs().install + "private");
    std::ofstream(dump, std::ios::binary) << changed;
  };
  install.Reset();
  ASSERT_TRUE(install.Run(Operation::kRestoreRevenueCodeChargeData, &error, &detail)) << error;
  const Snapshot clean = Take(install.dirs().data);
  ASSERT_NE(clean.at("revcode.dbf"), install.before().at("revcode.dbf"));
  Sweep(install, Operation::kRestoreRevenueCodeChargeData, "revenue code restore", "restored",
        "as before or partly restored", 30,
        [&](bool, const std::string&, bool, const Snapshot& after) {
          Snapshot others = after;
          others.erase("revcode.dbf");
          Snapshot before_others = install.before();
          before_others.erase("revcode.dbf");
          if (others != before_others || after.count("revcode.dbf") == 0) return Outcome::kWrong;
          const std::string& table = after.at("revcode.dbf");
          if (table == clean.at("revcode.dbf")) return Outcome::kDone;
          return EachRecordBeforeOrAfter(install.before().at("revcode.dbf"),
                                         clean.at("revcode.dbf"), table)
                     ? Outcome::kUndone
                     : Outcome::kWrong;
        });
}

}  // namespace
}  // namespace dbup
