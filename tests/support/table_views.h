// What the update tests compare: every file of a folder with its bytes, and
// a table's live records as dbftool, the support staff's tool, dumps them.
// The library dbup_table_views; it runs the dbftool of this build.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace dbup::update {

// Every file below a folder with its bytes, by relative path ("a/b.dbf").
using Snapshot = std::map<std::string, std::string>;
Snapshot Take(const std::string& dir);

// Fails the test with the paths that differ (never the bytes).
void ExpectSameFiles(const Snapshot& before, const Snapshot& after);

// Runs dbftool; its output, and its exit status in *status.
std::string Dbftool(const std::string& args, int* status);
// Runs a shell command; its output and error output, and its exit status in
// *status.
std::string RunCommand(const std::string& command, int* status);

// The live records of a table as dbftool dump shows them.
std::vector<nlohmann::json> DumpLive(const std::string& dbf);

// Same value, allowing for a wider field or more decimals in the new table.
bool SameValue(const nlohmann::json& a, const nlohmann::json& b);

// Every live record kept, in order, with the value of every field the old
// and the new table share (a wider field or more decimals allowed).
void ExpectSameRecords(const std::vector<nlohmann::json>& before,
                       const std::vector<nlohmann::json>& after, const std::string& what);

// The keys of one tag in tag order: record number and key text.
using TagKeys = std::vector<std::pair<long, std::string>>;

// As dbftool keys lists them.
TagKeys DbftoolKeys(const std::string& dbf, const std::string& tag);

// As Perl's XBase::Index, a reader that shares no code with ours, reads them
// through `reader` (tests/compat_index/index_read.pl). False when Perl's
// XBase is not installed; a read that fails is a test failure.
bool PerlTagKeys(const std::string& reader, const std::string& mdx, const std::string& tag,
                 TagKeys* keys);

}  // namespace dbup::update
