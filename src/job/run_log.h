// The run log: a few lines per call of an export, appended to one file in the
// backup folder, so that support staff can see what a run did and why it
// failed after the host's installer has closed. The host's own texts are not
// changed by it; writing it never changes a run's outcome.
//
// An entry starts with a line at the left margin (time, operation, result)
// and goes on with indented lines: for an update the version and level, one
// line per step that replaced tables, the totals; for a failure its text, the
// file operation behind it and whether the rollback put everything back.
// When the file would grow past kRunLogLimit the oldest entries go.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "job/job_context.h"

namespace dbup {

inline constexpr size_t kRunLogLimit = 128 * 1024;

// "Update0177        12 records     0.01 s  submit in 2 folders"
std::string FormatStepLine(const StepProgress& step);

// "steps run: 27, tables replaced: 30, records copied: 1234, 2.31 s"
std::string FormatTotals(const RunSummary& summary, double seconds);

// The one line that says how a failed update ended: the failed step's text
// and what the rollback did, or that nothing was changed.
std::string FormatOutcome(const RunSummary& summary, const std::string& error_text);

// The whole entry of one call; `success` is the export's verdict.
std::string FormatRunEntry(const char* operation, std::time_t started, double seconds, bool success,
                           const JobContext& job);

// Appends an entry to backup_dir + kRunLogFileName, dropping the oldest
// entries first where the file would pass kRunLogLimit. Failures are ignored.
void AppendRunLog(const std::string& backup_dir, const std::string& entry);

}  // namespace dbup
