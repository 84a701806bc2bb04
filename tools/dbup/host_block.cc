/*
 * Builds the fixed-width key and value block that the export library reads and writes, runs one
 * library operation over it, and reports the outcome on stderr as an exit code. Each row is a pair
 * of NUL-padded slots. The constructor seeds two rows, and after a failed call ErrorText looks up
 * the %DBUP_ERR% row. UseRegistry points the library at a registry file through an environment
 * variable.
 */
#include "host_block.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "job/run_log.h"

namespace dbup::tool {

// Both buffers start zeroed, so every slot ends in NUL for as long as the copied text is shorter
// than the slot.
HostBlock::HostBlock(const std::string* version)
    : keys_(kRows * kKeyWidth, '\0'), values_(kRows * kValueWidth, '\0') {
  block_.KeyWidth = kKeyWidth;
  block_.ValueWidth = kValueWidth;
  block_.EntryCount = 0;
  block_.Keys = keys_.data();
  block_.Values = values_.data();
  if (version != nullptr) {
    version_ = *version;
    block_.VersionText = version_.c_str();
  }
  // Rows the host fills for its own purposes before calling.
  AddRow("%USERNAME%", "SUPPORT");
  AddRow("%WORKSTATION%", "DBUP-TOOL");
}

// Copies at most width-1 characters, so longer keys and values are cut and the last byte stays
// NUL.
void HostBlock::AddRow(const std::string& key, const std::string& value) {
  int row = block_.EntryCount++;
  std::strncpy(keys_.data() + row * kKeyWidth, key.c_str(), kKeyWidth - 1);
  std::strncpy(values_.data() + row * kValueWidth, value.c_str(), kValueWidth - 1);
}

// Compares whole key slots and bounds the value by its slot width. When no error row exists it
// returns an empty string.
std::string HostBlock::ErrorText() const {
  static const char kKey[] = "%DBUP_ERR%";
  for (int row = 0; row < block_.EntryCount && row < kRows; ++row) {
    if (std::strncmp(keys_.data() + row * kKeyWidth, kKey, kKeyWidth) == 0) {
      const char* value = values_.data() + row * kValueWidth;
      return std::string(value, strnlen(value, kValueWidth));
    }
  }
  return "";
}

int CallExport(boundary::Operation operation, const std::string* version,
               const RunOptions& options) {
  HostBlock block(version);
  boundary::ToolHooks hooks;
  if (options.progress) {
    hooks.on_step = [](const StepProgress& p) { std::cerr << FormatStepLine(p) << std::endl; };
  }
  int32_t result = boundary::RunOperation(operation, block.get(), &hooks);
  // The totals once the chain has run; a run stopped before it has none.
  const bool chain_ran = hooks.summary.level > 0;
  if (options.progress && chain_ran) {
    std::cerr << FormatTotals(hooks.summary, hooks.seconds) << "\n";
  }
  // Any nonzero result prints the error row (or a fixed message) and yields exit code 1.
  if (result == 0) return 0;
  std::string error = block.ErrorText();
  std::cerr << (error.empty() ? "dbup: the operation failed without a message." : error) << "\n";
  if (options.verbose && !hooks.detail.empty()) std::cerr << "  " << hooks.detail << "\n";
  if (options.progress && chain_ran) std::cerr << FormatOutcome(hooks.summary, error) << "\n";
  return 1;
}

// An empty name keeps the default and succeeds. On POSIX the file must exist, and its path
// replaces any DBUP_REGISTRY already set.
bool UseRegistry(const std::string& file) {
  if (file.empty()) return true;
#ifdef _WIN32
  // The library reads the current user's registry itself.
  std::cerr << "dbup: --registry is for POSIX systems; on Windows the registry is used.\n";
  return false;
#else
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) {
    std::cerr << "dbup: registry file not found: " << file << "\n";
    return false;
  }
  ::setenv("DBUP_REGISTRY", file.c_str(), 1);
  return true;
#endif
}

}  // namespace dbup::tool
