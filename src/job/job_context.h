// JobContext: the state one call of an export works with.
//
// The boundary fills it (working directories), the body of the operation
// uses it, and the routine that detects a failure writes error_text (the last
// write wins) and, where a file operation failed, keeps its Status in
// error_detail. The session is open only while the body's work runs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/e4api.h"
#include "platform/status.h"

namespace dbup {

// Full paths, each ending in a separator; empty until found.
struct WorkingDirectories {
  std::string server;
  std::string install;
  std::string data;
  std::string private_dir;
  std::string update;
  std::string backup;
};

// What an update step reports when it has replaced its table (tools print it;
// the library itself stays silent).
struct StepProgress {
  std::string step;   // "Update0092"
  std::string table;  // "submit", "bcclaim in 3 folders"
  int tables = 0;     // table files replaced: the step's tables times its folders
  long records = 0;   // records copied into the new table
  double seconds = 0;
};

// What one update run did, for the run log and the tools' summary.
struct RunSummary {
  std::string version;                 // the host's version, once known
  int level = 0;                       // the chain's starting level, once known
  int steps_run = 0;                   // steps the chain called
  std::vector<StepProgress> replaced;  // one per step that replaced tables
  std::string failed_step;             // "Update0150"; empty when none failed
  bool rolled_back = false;            // a rollback ran
  bool rollback_complete = true;       // and put back every file it had to
};

struct JobContext {
  WorkingDirectories dirs;
  std::string error_text;
  // The failed file operation behind error_text, where one failed. The host
  // never sees it (its texts are fixed); the tools print it on request.
  Status error_detail;
  Code4* session = nullptr;
  // Optional; called after each update step that replaced a table.
  std::function<void(const StepProgress&)> on_step;
  RunSummary summary;
};

// Opens the job's engine session with the settings every operation uses and
// closes it on every path out of the scope.
class SessionScope {
 public:
  explicit SessionScope(JobContext& ctx) : ctx_(ctx) {
    ctx_.session = code4initP();
    if (ctx_.session != nullptr) {
      code4autoOpen(ctx_.session, 0);
      code4accessMode(ctx_.session, 1);
      code4optimizeWrite(ctx_.session, -1);
    }
  }
  ~SessionScope() {
    if (ctx_.session != nullptr) code4initUndo(ctx_.session);
    ctx_.session = nullptr;
  }
  SessionScope(const SessionScope&) = delete;
  SessionScope& operator=(const SessionScope&) = delete;

  bool ok() const { return ctx_.session != nullptr; }

 private:
  JobContext& ctx_;
};

}  // namespace dbup
