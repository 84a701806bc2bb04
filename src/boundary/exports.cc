// The four exports and the frame they share: empty the error text, find the
// working directories, run the body, decide and report. The dbup tool runs
// the same frame through RunOperation (tool_entry.h).
//
// Numbers and texts are converted by the library's own code (std::to_chars,
// std::from_chars and fixed formats) and never through the C or C++ locale,
// so the host's regional settings cannot change a decimal separator: loading
// the library needs no set-up and touches nothing of the user's.
#include <chrono>
#include <ctime>
#include <exception>
#include <string>

#include "boundary/dbup.h"
#include "boundary/set_param_value.h"
#include "boundary/tool_entry.h"
#include "boundary/working_directories.h"
#include "job/job_context.h"
#include "job/run_log.h"
#include "maintenance/reindex_all.h"
#include "maintenance/revenue_codes.h"
#include "update/run_recovery.h"
#include "update/update_databases.h"

namespace dbup::boundary {

namespace {

constexpr char kErrorKey[] = "DBUP_ERR";
constexpr char kDirectoriesMessage[] = "Unable to locate (or create) critical directories.";

// The module-wide state: the host calls one export at a time.
JobContext g_job;

enum class Verdict {
  kFlag,        // the body's own success flag decides
  kEmptyError,  // success exactly when the error text stayed empty
};

struct Frame {
  Verdict verdict;
  const char* wrap_prefix;  // non-null: a failure's text is wrapped "prefix[...]"
};

// The reindex rewrites the tables too: it waits for no other run and first
// puts back what an interrupted update left.
bool ReindexAfterRecovery(JobContext& job) {
  std::unique_ptr<FileLock> lock;
  return update::BeginGuardedRun(job, &lock) && maintenance::ReindexAllTables(job);
}

// The body of each operation once the directories are found; returns its
// success flag.
bool RunBody(Operation operation, JobContext& job, const char* version_text) {
  switch (operation) {
    case Operation::kUpdateDatabaseStructures:
      return update::UpdateDatabases(job, version_text);
    case Operation::kReindexAllDatabaseFiles:
      return ReindexAfterRecovery(job);
    case Operation::kBackupRevenueCodeChargeData:
      return maintenance::BackupRevenueCodeCharges(job);
    case Operation::kRestoreRevenueCodeChargeData:
      return maintenance::RestoreRevenueCodeCharges(job);
  }
  return false;
}

const char* NameOf(Operation operation) {
  switch (operation) {
    case Operation::kUpdateDatabaseStructures:
      return "UpdateDatabaseStructures";
    case Operation::kReindexAllDatabaseFiles:
      return "ReindexAllDatabaseFiles";
    case Operation::kBackupRevenueCodeChargeData:
      return "BackupRevenueCodeChargeData";
    case Operation::kRestoreRevenueCodeChargeData:
      return "RestoreRevenueCodeChargeData";
  }
  return "?";
}

Frame FrameOf(Operation operation) {
  switch (operation) {
    case Operation::kUpdateDatabaseStructures:
      return Frame{Verdict::kFlag, nullptr};
    case Operation::kReindexAllDatabaseFiles:
      return Frame{Verdict::kEmptyError, nullptr};
    case Operation::kBackupRevenueCodeChargeData:
      return Frame{Verdict::kEmptyError, "Error backing up Revenue Code charge data ["};
    case Operation::kRestoreRevenueCodeChargeData:
      return Frame{Verdict::kEmptyError, "Error restoring Revenue Code charge data ["};
  }
  return Frame{Verdict::kFlag, nullptr};
}

}  // namespace

int32_t RunOperation(Operation operation, TParamBlock* params, ToolHooks* hooks) noexcept {
  try {
    const Frame frame = FrameOf(operation);
    const char* version_text = params != nullptr ? params->VersionText : nullptr;
    JobContext& job = g_job;
    const std::time_t started = std::time(nullptr);
    const auto clock_started = std::chrono::steady_clock::now();
    job.summary = RunSummary();
    job.error_text.clear();
    job.error_detail = Status();
    job.session = nullptr;
    job.on_step = hooks != nullptr ? hooks->on_step : nullptr;
    bool success = false;
    bool found = false;  // the backup folder, home of the run log, exists
    try {
      if (!FindWorkingDirectories(&job.dirs)) {
        job.error_text = kDirectoriesMessage;
      } else {
        found = true;
        success = RunBody(operation, job, version_text);
      }
    } catch (const std::exception& e) {
      job.error_text = std::string("Unexpected error: ") + e.what();
      success = false;
    } catch (...) {
      job.error_text = "Unexpected error.";
      success = false;
    }
    // The bodies close their sessions on every path; an exception that
    // escaped one has unwound its scope by now.
    job.session = nullptr;
    job.on_step = nullptr;

    if (frame.verdict == Verdict::kEmptyError) success = job.error_text.empty();
    if (!success && job.error_text.empty()) job.error_text = "The operation failed.";
    if (!success && frame.wrap_prefix != nullptr) {
      job.error_text = frame.wrap_prefix + job.error_text + "]";
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - clock_started;
    // An update whose version needs no step changed nothing, and leaves
    // nothing behind either, a log entry included.
    const bool did_nothing =
        success && operation == Operation::kUpdateDatabaseStructures && job.summary.steps_run == 0;
    try {
      if (found && !did_nothing) {
        AppendRunLog(job.dirs.backup,
                     FormatRunEntry(NameOf(operation), started, took.count(), success, job));
      }
    } catch (...) {
      // The log is for support staff; it never changes what the host is told.
    }
    if (hooks != nullptr) {
      hooks->summary = job.summary;
      hooks->seconds = took.count();
    }
    if (success) return 0;
    if (hooks != nullptr && !job.error_detail.ok()) hooks->detail = job.error_detail.ToString();
    SetParamValue(params, kErrorKey, job.error_text);
    return -1;
  } catch (...) {
    // Not even the report could be made (memory); fail without a text.
    return -1;
  }
}

}  // namespace dbup::boundary

using dbup::boundary::Operation;
using dbup::boundary::RunOperation;

extern "C" {

DBUP_EXPORT int32_t DBUP_CALL UpdateDatabaseStructures(TParamBlock* params) {
  return RunOperation(Operation::kUpdateDatabaseStructures, params, nullptr);
}

DBUP_EXPORT int32_t DBUP_CALL ReindexAllDatabaseFiles(TParamBlock* params) {
  return RunOperation(Operation::kReindexAllDatabaseFiles, params, nullptr);
}

DBUP_EXPORT int32_t DBUP_CALL BackupRevenueCodeChargeData(TParamBlock* params) {
  return RunOperation(Operation::kBackupRevenueCodeChargeData, params, nullptr);
}

DBUP_EXPORT int32_t DBUP_CALL RestoreRevenueCodeChargeData(TParamBlock* params) {
  return RunOperation(Operation::kRestoreRevenueCodeChargeData, params, nullptr);
}

}  // extern "C"
