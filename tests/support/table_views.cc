/*
 * Builds what the update tests compare: a byte snapshot of every file under a folder, keyed by
 * relative path, and a table's live records or tag keys. The records and keys are parsed from the
 * JSON lines dbftool prints. An independent Perl reader supplies the tag keys to check them
 * against. Commands run through the shell with error output merged, so a failing run's message
 * lands in the test failure.
 */
#include "support/table_views.h"

#include <cmath>
#include <cstdio>

#include "platform/env.h"
#include "platform/path.h"
#include "support/command.h"

namespace dbup::update {
namespace {

// Recurses into subfolders, adding "name/" to the key prefix; a folder that cannot be listed adds
// nothing.
void SnapshotInto(const std::string& dir, const std::string& prefix, Snapshot* out) {
  Env* env = Env::Current();
  std::vector<std::string> names;
  if (!env->ListDirectory(dir, ListFilter::kAll, &names).ok()) return;
  for (const std::string& name : names) {
    const std::string path = JoinPath(dir, name);
    if (env->DirectoryExists(path)) {
      SnapshotInto(path, prefix + name + "/", out);
    } else {
      ReadFileToString(path, &(*out)[prefix + name]);
    }
  }
}

}  // namespace

bool SameValue(const nlohmann::json& a, const nlohmann::json& b) {
  // 1.5 and 1.50 compare equal, as do "AB  " and "AB", so a wider field or more decimals in the
  // new table still passes.
  if (a.is_number() && b.is_number()) return std::fabs(a.get<double>() - b.get<double>()) < 1e-9;
  if (a.is_string() && b.is_string()) {
    std::string x = a.get<std::string>(), y = b.get<std::string>();
    // An all-space string has no non-space character, so npos + 1 wraps to 0 and the whole string
    // is erased.
    x.erase(x.find_last_not_of(' ') + 1);
    y.erase(y.find_last_not_of(' ') + 1);
    return x == y;
  }
  return a == b;
}

Snapshot Take(const std::string& dir) {
  Snapshot s;
  SnapshotInto(dir, "", &s);
  return s;
}

void ExpectSameFiles(const Snapshot& before, const Snapshot& after) {
  for (const auto& [path, bytes] : before) {
    auto it = after.find(path);
    if (it == after.end()) {
      ADD_FAILURE() << "removed: " << path;
    } else if (it->second != bytes) {
      ADD_FAILURE() << "changed: " << path;
    }
  }
  // A second pass is needed, because the first pass only looks up the paths present before.
  for (const auto& [path, bytes] : after) {
    if (before.count(path) == 0) ADD_FAILURE() << "added: " << path;
  }
}

std::string Dbftool(const std::string& args, int* status) {
  return RunCommand(std::string(DBFTOOL) + " " + args, status);
}

std::string RunCommand(const std::string& command, int* status) {
  return testing::CommandOutput(command + " 2>&1", status);
}

std::vector<nlohmann::json> DumpLive(const std::string& dbf) {
  int status = 0;
  // The table path is wrapped in single quotes for the shell.
  const std::string out = Dbftool("dump '" + dbf + "'", &status);
  EXPECT_EQ(status, 0) << dbf << ": " << out;
  std::vector<nlohmann::json> rows;
  if (status != 0) return rows;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    // Blank lines are skipped; a row without "_deleted" counts as live.
    if (end > start) {
      nlohmann::json row = nlohmann::json::parse(out.substr(start, end - start));
      if (!row.value("_deleted", false)) rows.push_back(row);
    }
    start = end + 1;
  }
  return rows;
}

void ExpectSameRecords(const std::vector<nlohmann::json>& before,
                       const std::vector<nlohmann::json>& after, const std::string& what) {
  // ASSERT returns on a count mismatch, so after[r] below stays in range.
  ASSERT_EQ(after.size(), before.size()) << what;
  for (size_t r = 0; r < before.size(); ++r) {
    for (const auto& [name, value] : before[r].items()) {
      // Bookkeeping fields starting with '_' and fields the new table dropped are not compared;
      // fields only in the new table are never looked at.
      if (name[0] == '_' || !after[r].contains(name)) continue;
      EXPECT_TRUE(SameValue(after[r][name], value)) << what << " record " << r + 1 << " " << name
                                                    << ": " << value << " -> " << after[r][name];
    }
  }
}

TagKeys DbftoolKeys(const std::string& dbf, const std::string& tag) {
  int status = 0;
  const std::string out = Dbftool("keys '" + dbf + "' --tag " + tag, &status);
  EXPECT_EQ(status, 0) << dbf << " " << tag << ": " << out;
  TagKeys keys;
  if (status != 0) return keys;
  for (size_t start = 0; start < out.size();) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    if (end > start) {
      const nlohmann::json k = nlohmann::json::parse(out.substr(start, end - start));
      keys.emplace_back(k["recno"].get<long>(), k["key"].get<std::string>());
    }
    start = end + 1;
  }
  return keys;
}

bool PerlTagKeys(const std::string& reader, const std::string& mdx, const std::string& tag,
                 TagKeys* keys) {
  keys->clear();
  int status = 0;
  // Runs a probe that only loads the modules; a nonzero status means Perl's XBase is missing, so
  // the caller can skip.
  RunCommand("/usr/bin/perl -MXBase::Index -MJSON::PP -e 1", &status);
  if (status != 0) return false;
  const std::string out = RunCommand("/usr/bin/perl '" + reader + "' '" + mdx + "'", &status);
  EXPECT_EQ(status, 0) << mdx << ": " << out;
  // A failed read returns true with no keys, since the EXPECT above has already failed the test.
  if (status != 0) return true;
  const nlohmann::json index = nlohmann::json::parse(out);
  for (const nlohmann::json& entry : index["entries"][tag]) {
    std::string key;
    const std::string hex = entry[1].get<std::string>();
    // Each pair of hex digits becomes one byte of the key; a lone last digit is dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      key += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    keys->emplace_back(entry[0].get<long>(), key);
  }
  return true;
}

}  // namespace dbup::update
