// The check an update makes before its chain changes anything: every table
// the chain will replace, in the data directory and in the claim archives,
// must be one it can carry over whole.
//
// A table passes when its header's record count agrees with its file's
// length (an append cut off before the count was written leaves records the
// copy would silently drop) and its memo file is there wherever the step's
// file set, or the table itself, needs one. Tables no step will replace are
// not looked at, and a table that is missing or no table at all is left to
// the step, which reports it in its own words.
#pragma once

#include "job/job_context.h"

namespace dbup::update {

// Runs in ctx's open session, before the chain from structure_level. Reads
// only. True when every table passes; otherwise false with a message naming
// the table and what is wrong in ctx.error_text.
bool CheckTablesBeforeUpdate(JobContext& ctx, int structure_level);

}  // namespace dbup::update
