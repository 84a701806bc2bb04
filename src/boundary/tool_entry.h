// The exports' frame for the dbup tool: the same four operations, run exactly
// as the host's calls run them, with what the tool shows beyond the host's
// one-line text: progress of the update steps and the failed file
// operation behind a failure. Not part of the library's exports.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "boundary/param_block.h"
#include "job/job_context.h"

namespace dbup::boundary {

enum class Operation {
  kUpdateDatabaseStructures,
  kReindexAllDatabaseFiles,
  kBackupRevenueCodeChargeData,
  kRestoreRevenueCodeChargeData,
};

struct ToolHooks {
  // Called after each update step that replaced tables (optional).
  std::function<void(const StepProgress&)> on_step;
  // Set on failure: the failed file operation, or "" when none is known.
  std::string detail;
  // Set after every run: what it did, and how long it took.
  RunSummary summary;
  double seconds = 0;
};

// Runs one operation through the exports' frame; 0 or -1 as the export
// returns, with the failure's text in the block. hooks may be null.
int32_t RunOperation(Operation operation, TParamBlock* params, ToolHooks* hooks) noexcept;

}  // namespace dbup::boundary
