// The run log keeps the newest runs whole within its bound.
#include "job/run_log.h"

#include <gtest/gtest.h>

#include <string>

#include "job/installation.h"
#include "platform/env.h"
#include "support/temp_dir.h"

namespace dbup {
namespace {

// Builds one run's text: a dated header naming the run, then `lines` copies of a step line that is
// exactly 41 bytes including its newline, so the line count sets the entry's size.
std::string Entry(int run, size_t lines) {
  std::string entry =
      "2026-12-12 20:00:00  UpdateDatabaseStructures: run " + std::to_string(run) + "\n";
  for (size_t i = 0; i < lines; ++i) entry += "  Update0092  submit  12 records  0.01 s\n";
  return entry;
}

TEST(RunLogTest, TheOldestRunsGoWholeWhenTheLogWouldPassItsBound) {
  testing::TempDir tmp;
  const std::string path = tmp.Path(kRunLogFileName);
  // At 41 bytes per line, kRunLogLimit / 2 / 41 lines fill just under half the bound, so two such
  // entries plus the small ones cannot all fit.
  const std::string big = Entry(1, kRunLogLimit / 2 / 41);  // a little under half the bound
  AppendRunLog(tmp.path(), big);
  AppendRunLog(tmp.path(), Entry(2, 3));
  std::string log;
  ASSERT_TRUE(ReadFileToString(path, &log).ok());
  EXPECT_EQ(log, big + Entry(2, 3));

  // The second big entry and run 4 push the log past its bound; run 1 must go whole, with no part
  // of it left, while run 2 still fits beside the rest.
  AppendRunLog(tmp.path(), Entry(3, kRunLogLimit / 2 / 41));
  AppendRunLog(tmp.path(), Entry(4, 1));
  ASSERT_TRUE(ReadFileToString(path, &log).ok());
  EXPECT_LE(log.size(), kRunLogLimit);
  EXPECT_EQ(log, Entry(2, 3) + Entry(3, kRunLogLimit / 2 / 41) + Entry(4, 1));
}

TEST(RunLogTest, AnEntryTellsHowAFailedUpdateEnded) {
  JobContext job;
  job.summary.version = "2.16.0.100";
  job.summary.level = 177;
  job.summary.steps_run = 3;
  job.summary.replaced.push_back({"Update0177", "submit", 1, 12, 0.5});
  job.summary.replaced.push_back({"Update0178", "bcclaim in 2 folders", 2, 30, 0.25});
  job.summary.failed_step = "Update0180";
  job.summary.rolled_back = true;
  job.summary.rollback_complete = false;
  job.error_text = "Update0180- Unable to copy clone table files.";
  job.error_detail = Status::IOError("copy a to b: b: No space left on device");
  const std::string entry = FormatRunEntry("UpdateDatabaseStructures", 0, 1.5, false, job);
  // The timestamp holds only single spaces, so the first double space follows it; the comparison
  // starts there to ignore the clock. Tables replaced 3 and records copied 42 are the sums of the
  // two replaced entries' counts (1 + 2, 12 + 30).
  EXPECT_EQ(entry.substr(entry.find("  ")),
            "  UpdateDatabaseStructures: FAILED after 1.50 s\n"
            "  host version 2.16.0.100, chain from level 177\n"
            "  Update0177        12 records     0.50 s  submit\n"
            "  Update0178        30 records     0.25 s  bcclaim in 2 folders\n"
            "  steps run: 3, tables replaced: 3, records copied: 42, 1.50 s\n"
            "  failure: Update0180- Unable to copy clone table files.\n"
            "  cause: IO error: copy a to b: b: No space left on device\n"
            "  outcome: Stopped: Update0180- Unable to copy clone table files. Rollback "
            "INCOMPLETE: not every replaced table could be put back; the backups stay in the "
            "backup folder.\n");
}

}  // namespace
}  // namespace dbup
