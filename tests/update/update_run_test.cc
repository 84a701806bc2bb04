// Update runs on generated installations: the plain steps replace their
// tables and keep every live record, a second run changes nothing, and a
// failed run puts every replaced table back byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "installation.h"
#include "job/installation.h"
#include "job/job_context.h"
#include "platform/env.h"
#include "platform/path.h"
#include "support/fault_env.h"
#include "support/table_views.h"
#include "support/temp_dir.h"
#include "update/catalogue.h"
#include "update/chain.h"
#include "update/run_recovery.h"
#include "update/step_needed.h"
#include "update/table_files.h"
#include "update/table_step.h"
#include "xbase/table.h"

namespace dbup::update {
namespace {

// The live records of a table as field name -> value text; numbers as their
// value, texts trimmed, memos as their text.
using Record = std::map<std::string, std::string>;
std::vector<Record> LiveRecords(const std::string& dbf) {
  std::unique_ptr<xbase::Table> t;
  EXPECT_TRUE(xbase::Table::Open(dbf, {}, &t).ok()) << dbf;
  std::vector<Record> rows;
  if (t == nullptr) return rows;
  for (uint32_t r = 1; r <= t->record_count(); ++r) {
    EXPECT_TRUE(t->Go(r).ok());
    if (t->deleted()) continue;
    Record row;
    for (int i = 0; i < t->field_count(); ++i) {
      const xbase::FieldDescriptor& f = t->field(i);
      std::string text;
      if (f.type == 'M') {
        EXPECT_TRUE(t->GetMemo(i, &text).ok());
      } else if (f.type == 'N' || f.type == 'F') {
        double v = 0;
        text = t->GetDouble(i, &v) ? std::to_string(std::llround(v * 1000)) : "";
      } else {
        text = std::string(t->FieldBytes(i));
        text.erase(text.find_last_not_of(' ') + 1);
      }
      row[f.name] = text;
    }
    rows.push_back(row);
  }
  return rows;
}

class UpdateRunTest : public ::testing::Test {
 protected:
  void Install(int level, int claims = 12) {
    fixture::InstallOptions o;
    o.root = tmp_.path();
    o.version = "2.49.0.100";
    o.level = level;
    o.claims = claims;
    o.archives_per_family = 1;
    ASSERT_TRUE(fixture::WriteInstallation(o).ok());
    ctx_.dirs = fixture::JobFoldersOf(tmp_.path());
    for (const std::string* d : {&ctx_.dirs.private_dir, &ctx_.dirs.update, &ctx_.dirs.backup}) {
      ASSERT_TRUE(CreateDirectoryPath(*d));
    }
    ASSERT_TRUE(session_.ok());
  }
  std::string Data(const std::string& file) const { return ctx_.dirs.data + file; }

  // A chain over some rows of the catalogue (and stand-in rows), with the
  // real step template and rollback.
  bool RunRows(const std::vector<StepRow>& rows) {
    RollbackFlags flags;
    BackedUpTables backed_up;
    ctx_.error_text.clear();
    return RunChain(
        rows, 0, flags,
        [&](const StepRow& row, bool& flag) { return RunStep(ctx_, row, backed_up, flag); },
        [&](const StepRow& row) { RollbackStep(ctx_, row); });
  }

  testing::TempDir tmp_;
  JobContext ctx_;
  SessionScope session_{ctx_};
};

// The fields whose values a plain step's translation changes on purpose.
bool Translated(int step, const std::string& field) {
  static const std::set<std::pair<int, std::string>> kFields = {
      {121, "PT_CBSA"},    {163, "S_ANSIVER"},  {163, "S_ANSIVDN"},
      {163, "S_ANSIV270"}, {163, "S_ANSIV276"}, {163, "S_OUTPUT"}};
  return kFields.count({step, field}) > 0;
}

TEST_F(UpdateRunTest, EveryPlainStepReplacesItsTableAndKeepsEveryLiveRecord) {
  Install(91);
  BackedUpTables backed_up;
  int replaced = 0;
  for (const StepRow& row : Catalogue()) {
    if (!StepIsRunnable(row) || row.form != Form::kPlain) continue;
    SCOPED_TRACE(StepName(row.number));
    const std::string dbf = Data(std::string(row.main_table()) + ".dbf");
    const std::vector<nlohmann::json> before = DumpLive(dbf);
    ASSERT_TRUE(StepNeeded(ctx_, row, ctx_.dirs.data));
    bool flag = false;
    ASSERT_TRUE(RunStep(ctx_, row, backed_up, flag)) << ctx_.error_text;
    EXPECT_TRUE(flag);
    EXPECT_TRUE(ctx_.error_text.empty());
    EXPECT_FALSE(StepNeeded(ctx_, row, ctx_.dirs.data));
    const std::vector<nlohmann::json> after = DumpLive(dbf);
    ASSERT_EQ(after.size(), before.size());
    for (size_t r = 0; r < before.size(); ++r) {
      EXPECT_EQ(after[r]["_recno"], r + 1);  // deleted records leave no gap
      for (const auto& [name, value] : before[r].items()) {
        if (name[0] == '_' || !after[r].contains(name) || Translated(row.number, name)) continue;
        EXPECT_TRUE(SameValue(after[r][name], value))
            << "record " << r + 1 << " " << name << ": " << value << " -> " << after[r][name];
      }
    }
    int status = 0;
    const std::string findings = Dbftool("check " + dbf, &status);
    EXPECT_EQ(status, 0) << findings;
    // The work folder is left empty.
    for (const char* ext : Extensions(row.files)) {
      EXPECT_FALSE(Env::Current()->FileExists(ctx_.dirs.update + row.main_table() + ext));
    }
    ++replaced;
  }
  // The plain steps, the plain ones with a locate check, and the three with a
  // translation (Update0163 has a locate check too).
  EXPECT_EQ(replaced, 31 + 11 + 3);
  // No patient took the code of a deleted record under its key.
  for (const nlohmann::json& patient : DumpLive(Data("patient.dbf"))) {
    EXPECT_NE(patient["PT_CBSA"], "9999") << patient;
  }

  // Every step finds its work done: a second pass changes no byte.
  const Snapshot data = Take(ctx_.dirs.data);
  for (const StepRow& row : Catalogue()) {
    if (!StepIsRunnable(row) || row.form != Form::kPlain) continue;
    bool flag = true;
    EXPECT_TRUE(RunStep(ctx_, row, backed_up, flag));
    EXPECT_FALSE(flag);
  }
  EXPECT_EQ(Take(ctx_.dirs.data), data);
}

TEST_F(UpdateRunTest, AFailedRunPutsEveryReplacedTableBackExactly) {
  Install(91);
  // A stale copy in original from an earlier run must not come back, and a
  // file left in the work folder by an earlier failed run is cleared.
  ASSERT_TRUE(CreateDirectoryPath(ctx_.dirs.backup + kOriginalFolder));
  ASSERT_TRUE(
      WriteStringToFile(ctx_.dirs.backup + kOriginalFolder + kPathSeparator + "submit.dbf", "stale")
          .ok());
  ASSERT_TRUE(WriteStringToFile(ctx_.dirs.update + "submit.mdx", "left over").ok());
  const Snapshot before = Take(ctx_.dirs.data);

  // submit replaced by three steps, bcprov by one, then a step whose clone
  // folder misses a file.
  StepRow broken = *FindStep(202);
  ASSERT_TRUE(Env::Current()->DeleteFile(CloneFolderPath(ctx_, broken) + "isec.mdx").ok());
  std::vector<StepRow> rows = {*FindStep(92), *FindStep(94), *FindStep(104), *FindStep(119),
                               broken};
  EXPECT_FALSE(RunRows(rows));
  EXPECT_EQ(ctx_.error_text, "Update0202- Unable to copy clone table files.");
  EXPECT_EQ(Take(ctx_.dirs.data), before);
}

TEST_F(UpdateRunTest, AFailedMoveIntoOriginalStopsTheRunAndTheRollbackIsStillExact) {
  Install(91);
  const Snapshot before = Take(ctx_.dirs.data);
  testing::FaultEnv env;
  env.FailAlways(testing::FaultOp::kMove, "");
  ScopedEnv scoped(&env);
  EXPECT_FALSE(RunRows({*FindStep(92), *FindStep(104), *FindStep(119)}));
  EXPECT_EQ(ctx_.error_text, "Update0104- Unable to delete previous table backup files.");
  EXPECT_EQ(Take(ctx_.dirs.data), before);
}

TEST_F(UpdateRunTest, AFailureAfterTheFlagIsRolledBackToo) {
  Install(202);
  const Snapshot before = Take(ctx_.dirs.data);
  testing::FaultEnv env;
  // The swap renames the filled table into place.
  env.FailNth(testing::FaultOp::kRename, ctx_.dirs.data + "bcpoc.mdx");
  ScopedEnv scoped(&env);
  EXPECT_FALSE(RunUpdateChain(ctx_, 202));
  EXPECT_EQ(ctx_.error_text, "Update0203- Unable to copy updated files to data directory.");
  EXPECT_EQ(Take(ctx_.dirs.data), before);
}

// Tables put back by a rollback that cannot be flushed are not known to be on
// disk: the journal stays for the next call, which the message announces, and
// the flush's failure is kept after the step's own cause.
TEST_F(UpdateRunTest, AFlushThatFailsBeforeTheRollbackEndsKeepsTheJournal) {
  Install(202);
  const Snapshot before = Take(ctx_.dirs.data);
  {
    testing::FaultEnv env;
    env.FailNth(testing::FaultOp::kRename, ctx_.dirs.data + "bcpoc.mdx");
    env.FailAlways(testing::FaultOp::kSync, ctx_.dirs.data + "*.dbf",
                   Status::IOError("Input/output error"));
    ScopedEnv scoped(&env);
    EXPECT_FALSE(RunUpdateChain(ctx_, 202));
  }
  EXPECT_EQ(ctx_.error_text,
            std::string("Update0203- Unable to copy updated files to data directory.") +
                kRestoredByNextCall);
  const std::string detail = ctx_.error_detail.ToString();
  EXPECT_NE(detail.find("bcpoc.mdx"), std::string::npos) << detail;
  EXPECT_NE(detail.find("then the rollback: flush "), std::string::npos) << detail;
  EXPECT_NE(detail.find("Input/output error"), std::string::npos) << detail;
  EXPECT_FALSE(ctx_.summary.rollback_complete);
  EXPECT_EQ(Take(ctx_.dirs.data), before);
  ASSERT_TRUE(InterruptedRunLeftAJournal(ctx_));

  EXPECT_TRUE(RecoverInterruptedRun(ctx_)) << ctx_.error_text;
  EXPECT_FALSE(InterruptedRunLeftAJournal(ctx_));
  EXPECT_EQ(Take(ctx_.dirs.data), before);
}

// A file system that renames within a volume only, with the work and backup
// folders on another volume than the data directory.
class WorkFolderOnAnotherVolume : public EnvWrapper {
 public:
  explicit WorkFolderOnAnotherVolume(std::string work)
      : EnvWrapper(Env::Default()), work_(std::move(work)) {}
  Status RenameFile(const std::string& from, const std::string& to) override {
    if (from.starts_with(work_) != to.starts_with(work_)) {
      ++refused_;
      return Status::NotSupported(from + ": rename to another volume");
    }
    return EnvWrapper::RenameFile(from, to);
  }
  int refused() const { return refused_; }

 private:
  std::string work_;
  int refused_ = 0;
};

TEST_F(UpdateRunTest, ASwapAcrossVolumesCopiesAndLeavesTheSameFilesAsARename) {
  namespace fs = std::filesystem;
  Install(170);
  testing::TempDir twin;
  for (const fs::directory_entry& e : fs::directory_iterator(tmp_.path())) {
    fs::copy(e.path(), fs::path(twin.path()) / e.path().filename(), fs::copy_options::recursive);
  }
  // The chain from here replaces tables in the data directory and in every
  // archive, some of them twice.
  ASSERT_TRUE(RunUpdateChain(ctx_, 170)) << ctx_.error_text;
  const Snapshot data = Take(ctx_.dirs.data);
  const Snapshot work = Take(ctx_.dirs.update);  // the backups included

  ctx_.dirs = fixture::JobFoldersOf(twin.path());
  WorkFolderOnAnotherVolume env(ctx_.dirs.update);
  {
    ScopedEnv scoped(&env);
    ASSERT_TRUE(RunUpdateChain(ctx_, 170)) << ctx_.error_text;
  }
  EXPECT_GT(env.refused(), 0);
  EXPECT_EQ(Take(ctx_.dirs.data), data);
  EXPECT_EQ(Take(ctx_.dirs.update), work);
}

TEST_F(UpdateRunTest, ALevelAboveAStepLeavesItsTableAlone) {
  Install(203);
  const Snapshot before = Take(ctx_.dirs.data);
  std::vector<Record> bcpoc = LiveRecords(Data("bcpoc.dbf"));
  ASSERT_TRUE(RunUpdateChain(ctx_, 202)) << ctx_.error_text;  // isec is new already
  const Snapshot after = Take(ctx_.dirs.data);
  EXPECT_EQ(after.at("isec.dbf"), before.at("isec.dbf"));
  EXPECT_NE(after.at("bcpoc.dbf"), before.at("bcpoc.dbf"));
  EXPECT_EQ(LiveRecords(Data("bcpoc.dbf")).size(), bcpoc.size());
  // A second run of the same update changes no byte.
  ASSERT_TRUE(RunUpdateChain(ctx_, 202)) << ctx_.error_text;
  EXPECT_EQ(Take(ctx_.dirs.data), after);
}

TEST_F(UpdateRunTest, MissingFilesOfTheLiveTable) {
  Install(134);
  struct Case {
    int step;
    const char* remove;  // files removed from the data folder
    bool ok;
    const char* message;
  };
  const Case kCases[] = {
      {134, "bcelgrq.dbf", true, ""},  // optional table absent: nothing to do
      {134, "bcelgrq.mdx", false, "Update0134- Unable to backup table files prior to update."},
      {139, "bcprov.dbt", false, "Update0139- Unable to backup table files prior to update."},
      {146, "submit.dbf", false, "Update0146- Unable to backup table files prior to update."},
      {159, "bcprov.mdx", false, "Update0159- Unable to locate table files in data directory."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.step);
    Install(134);
    ASSERT_TRUE(Env::Current()->DeleteFile(Data(c.remove)).ok());
    const Snapshot before = Take(ctx_.dirs.data);
    BackedUpTables backed_up;
    bool flag = true;
    ctx_.error_text.clear();
    EXPECT_EQ(RunStep(ctx_, *FindStep(c.step), backed_up, flag), c.ok);
    EXPECT_FALSE(flag);
    EXPECT_EQ(ctx_.error_text, c.message);
    EXPECT_EQ(Take(ctx_.dirs.data), before);
  }
}

TEST_F(UpdateRunTest, StepsThisBuildCannotRunFailBeforeTouchingAnything) {
  // The first step whose translation this build lacks, while there is one.
  const StepRow* unbuilt = nullptr;
  for (const StepRow& row : Catalogue()) {
    if (!StepIsRunnable(row)) {
      unbuilt = &row;
      break;
    }
  }
  if (unbuilt == nullptr) GTEST_SKIP() << "this build runs every step";
  const int level = unbuilt->number;
  Install(level);
  const Snapshot before = Take(ctx_.dirs.data);
  EXPECT_FALSE(RunUpdateChain(ctx_, level));
  EXPECT_EQ(ctx_.error_text, StepName(level) + "- Unexpected exception.");
  EXPECT_EQ(Take(ctx_.dirs.data), before);

  const std::vector<PlannedStep> plan = PlanUpdateChain(ctx_, level);
  ASSERT_GE(plan.size(), 3u);
  EXPECT_TRUE(plan[0].needed);
  EXPECT_FALSE(plan[0].runnable);
  EXPECT_TRUE(std::any_of(plan.begin() + 1, plan.end(),
                          [](const PlannedStep& p) { return p.needed && p.runnable; }));
  EXPECT_EQ(Take(ctx_.dirs.data), before);
}

}  // namespace
}  // namespace dbup::update
