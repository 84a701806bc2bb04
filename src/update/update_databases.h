// The body of UpdateDatabaseStructures once the working directories are
// found: the host's version, its structure level, then the update chain.
#pragma once

#include "job/job_context.h"
#include "update/host_version.h"

namespace dbup::update {

// The host's version: `version_text` (null counts as empty) when it is given,
// else the version resource of TANDRIL.EXE in the server folder. A text that
// is given but malformed fails; the program file is consulted only when the
// host gives no text at all. On false ctx.error_text says so.
bool ResolveHostVersion(JobContext& ctx, const char* version_text, THostVersion* version);

// Returns the success flag; a failure's message is in ctx.error_text. A
// version whose tables need no update succeeds without opening a session.
bool UpdateDatabases(JobContext& ctx, const char* version_text);

}  // namespace dbup::update
