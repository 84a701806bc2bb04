#include "maintenance/revenue_codes.h"

#include <string>
#include <vector>

#include "engine/guards.h"
#include "maintenance/charge_dump.h"
#include "platform/env.h"

namespace dbup::maintenance {

namespace {

constexpr char kOpenFailed[] = "Unable to open Revenue Codes reference file.";
constexpr char kBackupFailed[] = "Unable to back up Revenue Codes charges data.";
constexpr char kRestoreFailed[] = "Unable to restore Revenue Codes charges data.";

std::string DumpPath(const JobContext& ctx) {
  return ctx.dirs.private_dir + kChargeDumpFileName;
}

// Opens revcode with its index, selects the code order and goes to the first
// record, leaving d4top's result in *top. False, with the open failure as the
// job's text, when the table or its index cannot be opened.
bool OpenRevenueCodes(JobContext& ctx, engine::TableGuard& t, Tag4** tag, int* top) {
  if (!t.OpenWithIndex(ctx.dirs.data, "revcode")) {
    ctx.error_text = kOpenFailed;
    ctx.error_detail = engine::EngineFailure(ctx.session, "open " + ctx.dirs.data + "revcode.dbf");
    return false;
  }
  *tag = d4tag(t.table(), "BY_CODE");
  // Without the tag the walk goes in record order; a missing tag must not
  // leave an error pending for the look-ups that follow.
  if (*tag == nullptr) code4errorCode(ctx.session, 0);
  d4tagSelectP(t.table(), *tag);
  *top = d4top(t.table());
  return true;
}

// Walks the table in code order and collects every live nonzero charge.
bool CollectCharges(JobContext& ctx, std::vector<ChargeEntry>* entries) {
  SessionScope session(ctx);
  engine::TableGuard t(ctx.session);
  Tag4* tag = nullptr;
  int rc = 0;
  if (!OpenRevenueCodes(ctx, t, &tag, &rc)) return false;
  const engine::FieldLookup field(t);
  Field4* code = field("REV_CODE");
  Field4* charge = field("REV_CHGS");
  if (!engine::Positioned(rc) || !field.AllFound()) {
    ctx.error_text = kBackupFailed;
    ctx.error_detail = engine::EngineFailure(ctx.session, "read " + ctx.dirs.data + "revcode.dbf");
    return false;
  }
  while (rc == r4success) {
    if (d4deleted(t.table()) == 0) {
      double amount = 0;
      f4double2(charge, &amount);
      if (amount != 0) entries->push_back({std::string(engine::TrimmedText(code)), amount});
    }
    rc = d4skip(t.table(), 1);
  }
  if (rc != r4eof) {
    ctx.error_text = kBackupFailed;
    ctx.error_detail = engine::EngineFailure(ctx.session, "read " + ctx.dirs.data + "revcode.dbf");
    return false;
  }
  return true;
}

// Seeks the code and passes over deleted records that share it. Returns 0 when
// a live record with the code is current, a negative code on engine failure,
// anything else when there is none.
int SeekLiveRecord(Data4* d, const std::string& code) {
  int rc = d4seek(d, code.c_str());
  while (rc == r4found && d4deleted(d) != 0) rc = d4seekNext(d, code.c_str());
  return rc;
}

// Writes the amount of every entry into the live record of its code, each
// under its own record lock. Returns the status of the operation that failed,
// or d4top's result.
int WriteEntries(const engine::TableGuard& t, const std::vector<std::string_view>& lines,
                 int status) {
  Data4* d = t.table();
  Field4* charge = engine::FieldLookup(t)("REV_CHGS");
  if (charge == nullptr) return e4fieldName;
  for (std::string_view line : lines) {
    ChargeEntry entry;
    if (!ParseChargeLine(line, &entry) || entry.amount == 0) continue;
    const int found = SeekLiveRecord(d, entry.code);
    // A code the table no longer has is no failure; an engine error is.
    if (found < 0) return found;
    if (found != r4found) continue;
    int rc = d4lockInternal(d, d4recNoLow(d), 1, 1);
    if (rc != 0) return rc;
    f4assignDouble(charge, entry.amount);
    rc = d4unlock(d);
    if (rc != 0) return rc;
  }
  return status;
}

// False, with the job's text set, when the table cannot be opened or an
// amount cannot be written.
bool RestoreCharges(JobContext& ctx, const std::vector<std::string_view>& lines) {
  SessionScope session(ctx);
  engine::TableGuard t(ctx.session);
  Tag4* tag = nullptr;
  int status = 0;
  if (!OpenRevenueCodes(ctx, t, &tag, &status)) return false;
  // Without the code order no amount could be matched; saying so beats a
  // restore that silently writes nothing.
  if (engine::Positioned(status))
    status = tag == nullptr ? e4tagName : WriteEntries(t, lines, status);
  // Closing stores what is still pending; a failure there loses amounts.
  const int closed = t.Close();
  if (engine::Positioned(status) && closed >= 0) return true;
  ctx.error_text = kRestoreFailed;
  ctx.error_detail = engine::EngineFailure(ctx.session, "write " + ctx.dirs.data + "revcode.dbf");
  return false;
}

}  // namespace

bool BackupRevenueCodeCharges(JobContext& ctx) {
  Env* env = Env::Current();
  const std::string dump = DumpPath(ctx);
  if (env->FileExists(dump)) {
    const Status deleted = env->DeleteFile(dump);
    if (env->FileExists(dump)) {
      ctx.error_text = "Unable to delete temporary Revenue Code charge data file.";
      ctx.error_detail = deleted.ok() ? Status::IOError(dump + ": still exists") : deleted;
      return false;
    }
  }
  std::vector<ChargeEntry> entries;
  if (!CollectCharges(ctx, &entries)) return false;
  const Status written = WriteStringToFile(dump, FormatChargeDump(entries));
  if (!written.ok()) {
    // A half-written dump would restore only some charges later: leave none.
    env->DeleteFile(dump);
    ctx.error_text = kDumpWriteFailed;
    ctx.error_detail = written;
    return false;
  }
  return true;
}

bool RestoreRevenueCodeCharges(JobContext& ctx) {
  const std::string dump = DumpPath(ctx);
  if (!Env::Current()->FileExists(dump)) return true;
  std::string text;
  const Status read = ReadFileToString(dump, &text);
  if (!read.ok()) {
    ctx.error_text = kDumpReadFailed;
    ctx.error_detail = read;
    return false;
  }
  return RestoreCharges(ctx, SplitLines(text));
}

}  // namespace dbup::maintenance
