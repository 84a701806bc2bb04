// The precondition test of a step: does a table still have the old structure?
//
// The test never fails: a table that cannot be opened or judged counts as
// needing the step, and the step then fails where it backs the table up.
#pragma once

#include <string>

#include "job/job_context.h"
#include "update/catalogue.h"

namespace dbup::update {

// Applies the row's test to folder/main table.dbf (folder may lack its
// trailing separator). For an optional row, a missing DataDirectory table
// answers not needed without opening anything. Leaves no table open and no
// engine error pending.
bool StepNeeded(JobContext& ctx, const StepRow& row, const std::string& folder);

}  // namespace dbup::update
