// Rebuilds the header count and production index of every table the host's
// configuration lists, and of every claim archive table.
#pragma once

#include "job/job_context.h"

namespace dbup::maintenance {

// The whole body: finds the host's configuration, opens the session itself
// (a SessionScope) when there is work to do. False, with the failure in
// ctx.error_text, on failure.
bool ReindexAllTables(JobContext& ctx);

}  // namespace dbup::maintenance
