#include "job/run_log.h"

#include <charconv>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

#include "job/installation.h"
#include "platform/env.h"

namespace dbup {

namespace {

// A text of several lines (the reindex's and the check's messages hold CR LF)
// as indented lines of the entry.
void AppendIndented(const std::string& label, const std::string& text, std::string* out) {
  std::string line = "  " + label;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      *out += line + "\n";
      line = "    ";
      continue;
    }
    line += c;
  }
  *out += line + "\n";
}

std::string OneLine(const std::string& text) {
  std::string line;
  for (char c : text) {
    if (c == '\r') continue;
    line += c == '\n' ? ' ' : c;
  }
  return line;
}

std::string LocalTime(std::time_t when) {
  char text[32] = "";
  // One thread calls the library at a time, so the shared result of
  // localtime is not overwritten under us.
  const std::tm* tm = std::localtime(&when);
  if (tm == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", tm) == 0) {
    return "time unknown";
  }
  return text;
}

// Where the oldest entries end so that at most `keep` bytes remain: the start
// of the first entry (a line at the left margin) at or after size - keep.
size_t CutFor(const std::string& log, size_t keep) {
  if (log.size() <= keep) return 0;
  size_t from = log.size() - keep;  // a line starts at or after it
  for (;;) {
    const size_t newline = log.find('\n', from - 1);
    if (newline == std::string::npos || newline + 1 >= log.size()) return log.size();
    if (log[newline + 1] != ' ') return newline + 1;
    from = newline + 2;
  }
}

// The host may have set a locale whose decimal point is a comma; the log
// reads the same on every machine.
std::string Seconds(double seconds, size_t width = 0) {
  char digits[32];
  const auto result =
      std::to_chars(digits, digits + sizeof digits, seconds, std::chars_format::fixed, 2);
  std::string text(digits, result.ec == std::errc() ? result.ptr : digits);
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

}  // namespace

std::string FormatStepLine(const StepProgress& step) {
  // The numbers come first so that they line up whatever the length of the
  // table list, which runs to five tables and a folder count.
  char records[32];
  std::snprintf(records, sizeof records, "%8ld", step.records);
  return step.step + "  " + records + " records  " + Seconds(step.seconds, 7) + " s  " + step.table;
}

std::string FormatTotals(const RunSummary& summary, double seconds) {
  int tables = 0;
  long records = 0;
  for (const StepProgress& step : summary.replaced) {
    tables += step.tables;
    records += step.records;
  }
  char line[160];
  std::snprintf(line, sizeof line, "steps run: %d, tables replaced: %d, records copied: %ld, ",
                summary.steps_run, tables, records);
  return line + Seconds(seconds) + " s";
}

std::string FormatOutcome(const RunSummary& summary, const std::string& error_text) {
  std::string line = "Stopped: " + OneLine(error_text);
  if (summary.failed_step.empty()) return line + " Nothing was changed.";
  if (!summary.rolled_back) return line + " Nothing had been replaced; nothing was changed.";
  if (summary.rollback_complete) return line + " Rolled back: every replaced table is as before.";
  return line +
         " Rollback INCOMPLETE: not every replaced table could be put back; the backups stay "
         "in the backup folder.";
}

std::string FormatRunEntry(const char* operation, std::time_t started, double seconds, bool success,
                           const JobContext& job) {
  const RunSummary& summary = job.summary;
  std::string entry = LocalTime(started) + "  " + operation + ": " +
                      (success ? "succeeded" : "FAILED") + " after " + Seconds(seconds) + " s\n";
  if (!summary.version.empty()) {
    entry += "  host version " + summary.version;
    if (summary.level > 0) entry += ", chain from level " + std::to_string(summary.level);
    entry += "\n";
  }
  for (const StepProgress& step : summary.replaced) entry += "  " + FormatStepLine(step) + "\n";
  if (summary.steps_run > 0) entry += "  " + FormatTotals(summary, seconds) + "\n";
  if (!success) {
    AppendIndented("failure: ", job.error_text, &entry);
    if (!job.error_detail.ok()) AppendIndented("cause: ", job.error_detail.ToString(), &entry);
    if (summary.level > 0)
      AppendIndented("outcome: ", FormatOutcome(summary, job.error_text), &entry);
  }
  return entry;
}

void AppendRunLog(const std::string& backup_dir, const std::string& entry) {
  Env* env = Env::Current();
  const std::string path = backup_dir + kRunLogFileName;
  uint64_t size = 0;
  if (!env->FileExists(path) || !env->GetFileSize(path, &size).ok()) size = 0;
  if (size > 0 && size + entry.size() <= kRunLogLimit) {
    std::unique_ptr<File> file;
    if (!env->OpenFile(path, OpenMode::kReadWrite, &file).ok()) return;
    file->WriteAt(size, entry.data(), entry.size());
    file->Close();
    return;
  }
  std::string log;
  if (size > 0 && !ReadFileToString(path, &log).ok()) log.clear();
  const size_t keep = entry.size() < kRunLogLimit ? kRunLogLimit - entry.size() : 0;
  log.erase(0, CutFor(log, keep));
  WriteStringToFile(path, log + entry);
}

}  // namespace dbup
