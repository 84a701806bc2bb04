// Every version the level table knows, upgraded to the newest: a generated
// installation with records in the data folder and in archives of both claim
// families goes through `dbup update` and must come out with every table in
// the newest structure, sound, with its records, and a second run must find
// nothing to do. The size is set by DBUP_CHAIN_CLAIMS and DBUP_CHAIN_ARCHIVES;
// DBUP_CHAIN_VERSIONS=N runs a spread of about N versions instead of all, and
// of the rollback sample only the versions within that spread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "installation.h"
#include "job/installation.h"
#include "platform/env.h"
#include "platform/path.h"
#include "platform/text.h"
#include "support/command.h"
#include "support/environment.h"
#include "support/table_views.h"
#include "support/temp_dir.h"
#include "update/catalogue.h"
#include "update/host_version.h"
#include "update/level_table.h"
#include "xbase/mdx_file.h"
#include "xbase/table.h"
#include "xbase/table_index.h"

namespace dbup::update {
namespace {

using testing::SizeFromEnvironment;

struct VersionCase {
  std::string version;
  int level;
};
void PrintTo(const VersionCase& c, std::ostream* os) {
  *os << c.version << " (level " << c.level << ")";
}

std::vector<VersionCase> VersionsWithALevel() {
  std::vector<VersionCase> cases;
  ForEachKnownVersion([&](const THostVersion& v, const LevelLookup& lookup) {
    if (lookup.outcome == LevelLookup::Outcome::kStartAt) {
      cases.push_back({FormatVersion(v), lookup.level});
    }
  });
  return cases;
}

// Of `all` (oldest first), the last version whose chain still runs each
// translation step: where a translation meets the most converted data.
std::vector<size_t> LastBeforeEachTranslation(const std::vector<VersionCase>& all) {
  std::vector<size_t> picked;
  for (const StepRow& row : Catalogue()) {
    if (row.translation == nullptr) continue;
    size_t before = all.size();
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].level <= row.number &&
          (before == all.size() || all[i].level > all[before].level)) {
        before = i;
      }
    }
    if (before != all.size()) picked.push_back(before);
  }
  return picked;
}

// Whether the matrix runs version `c`: every version, or with
// DBUP_CHAIN_VERSIONS=N a spread of about N (for the sanitizer run, which
// looks for memory faults along the paths the default run has proven): the
// oldest and the newest; then the last before each translation step, spread
// evenly over them when N leaves no room for all (the oldest already runs
// every step); then versions of evenly spaced levels (versions of one level
// run the same chain).
bool InMatrixSample(const VersionCase& c) {
  const int wanted = SizeFromEnvironment("DBUP_CHAIN_VERSIONS", 0);
  if (wanted == 0) return true;
  const std::vector<VersionCase> all = VersionsWithALevel();
  std::set<size_t> picked = {0, all.size() - 1};
  const std::vector<size_t> before = LastBeforeEachTranslation(all);
  const size_t room = static_cast<size_t>(std::max(wanted - 2, 0));
  for (size_t j = 0; j < before.size() && j < room; ++j) {
    picked.insert(before[room >= before.size() ? j : j * before.size() / room]);
  }
  std::vector<size_t> first_of_level;
  for (size_t i = 0; i < all.size(); ++i) {
    if (i == 0 || all[i].level != all[i - 1].level) first_of_level.push_back(i);
  }
  const size_t spaced = static_cast<size_t>(wanted) > picked.size() ? wanted - picked.size() : 0;
  for (size_t j = 1; j <= spaced; ++j) {
    picked.insert(first_of_level[j * (first_of_level.size() - 1) / (spaced + 1)]);
  }
  for (size_t i : picked) {
    if (all[i].version == c.version) return true;
  }
  return false;
}

// Relative paths of every .dbf of an installation's data folder and its
// archives ("bcclaim.dbf", "archub92/ARC2019/bcclaim.dbf"), lower case.
std::vector<std::string> TablesOf(const Snapshot& files) {
  std::vector<std::string> tables;
  for (const auto& [path, bytes] : files) {
    const std::string lower = AsciiUpper(path);
    if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".DBF") == 0) tables.push_back(path);
  }
  return tables;
}

std::string BaseTableName(const std::string& rel) {
  std::string name(BaseName(rel));
  name.resize(name.size() - 4);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// Fields (name, type, width, decimals) and index tags (name, expression,
// FOR condition, unique, descending) of one table, as one text.
std::string StructureOf(const std::string& dbf) {
  std::unique_ptr<xbase::Table> table;
  const Status s = xbase::Table::Open(dbf, {/*read_only=*/true}, &table);
  if (!s.ok()) return "unreadable: " + s.ToString();
  std::string out;
  for (int i = 0; i < table->field_count(); ++i) {
    const xbase::FieldDescriptor& f = table->field(i);
    out += f.name + " " + f.type + " " + std::to_string(f.length) + " " +
           std::to_string(f.decimals) + "\n";
  }
  if (!table->header().production_index) return out + "no index\n";
  std::unique_ptr<xbase::MdxFile> mdx;
  const Status m = xbase::MdxFile::Open(xbase::ProductionIndexPath(dbf), true, &mdx);
  if (!m.ok()) return out + "index unreadable: " + m.ToString();
  for (int i = 0; i < mdx->tag_count(); ++i) {
    const xbase::Tag* tag = mdx->tag(i);
    out += "tag " + tag->name() + " [" + tag->expression_text() + "] for [" + tag->filter_text() +
           "]" + (tag->unique() ? " unique" : "") + (tag->descending() ? " descending" : "") + "\n";
  }
  return out;
}

std::string FirstFieldOf(const std::string& dbf) {
  std::unique_ptr<xbase::Table> table;
  if (!xbase::Table::Open(dbf, {/*read_only=*/true}, &table).ok() || table->field_count() == 0) {
    return "";
  }
  return table->field(0).name;
}

// `dbup update` on the installation of `registry`, with extra options.
std::string RunDbup(const std::string& registry, int* status, const std::string& options = "") {
  return testing::CommandOutput(
      std::string(DBUP_TOOL) + " update --registry '" + registry + "' " + options + " 2>&1",
      status);
}

// The tables each translation writes besides its main table, and the row
// types whose old rows a translation purges and writes anew.
bool RowsAddedByTranslation(const std::string& table) {
  for (const StepRow& row : Catalogue()) {
    if (row.translation == nullptr) continue;
    for (size_t t = 1; t < row.table_count(); ++t) {
      if (table == row.tables[t]) return true;
    }
  }
  return false;
}
bool ChangedInPlaceByTranslation(const std::string& table) {
  for (const StepRow& row : Catalogue()) {
    if (row.translation != nullptr && table == row.main_table()) return true;
  }
  return false;
}
const std::set<std::string> kPurgedRoles = {"ATTC", "OPRC", "OTHC", "REFC", "FACC",
                                            "PSSL", "SUPL", "ORDL", "REFL", "FACL"};

size_t RowsKeptByPurge(const std::vector<nlohmann::json>& rows) {
  size_t kept = 0;
  for (const nlohmann::json& row : rows) {
    const auto it = row.find("ID_TYPE");
    if (it == row.end() || !it->is_string() ||
        kPurgedRoles.count(std::string(TrimText(it->get<std::string>()))) == 0) {
      ++kept;
    }
  }
  return kept;
}

class EveryVersionTest : public ::testing::TestWithParam<VersionCase> {
 protected:
  // The structures of a fresh installation at the newest version, by table.
  static const std::map<std::string, std::string>& Newest() {
    static const std::map<std::string, std::string>* newest = [] {
      auto* m = new std::map<std::string, std::string>;
      testing::TempDir dir;
      fixture::InstallOptions o;
      o.root = dir.path();
      o.version = "3.2.0.0";
      o.level = 0;
      o.claims = 0;
      o.archives_per_family = 0;
      EXPECT_TRUE(fixture::WriteInstallation(o).ok());
      const std::string data = fixture::DirsOf(dir.path()).data;
      for (const std::string& rel : TablesOf(Take(data))) {
        (*m)[BaseTableName(rel)] = StructureOf(data + rel);
      }
      return m;
    }();
    return *newest;
  }
};

TEST_P(EveryVersionTest, UpgradesToTheNewestKeepingEveryRecord) {
  const VersionCase& c = GetParam();
  if (!InMatrixSample(c)) GTEST_SKIP() << c.version << " is not in the DBUP_CHAIN_VERSIONS sample";
  testing::TempDir dir;
  fixture::InstallOptions o;
  o.root = dir.path();
  o.version = c.version;
  o.level = c.level;
  o.claims = SizeFromEnvironment("DBUP_CHAIN_CLAIMS", 8);
  o.archives_per_family = SizeFromEnvironment("DBUP_CHAIN_ARCHIVES", 1);
  o.seed = static_cast<uint64_t>(c.level);
  ASSERT_TRUE(fixture::WriteInstallation(o).ok());
  const std::string data = fixture::DirsOf(dir.path()).data;
  const std::string registry = JoinPath(dir.path(), "registry.reg");

  const Snapshot before = Take(data);
  std::map<std::string, std::vector<nlohmann::json>> records_before;
  for (const std::string& rel : TablesOf(before)) records_before[rel] = DumpLive(data + rel);

  // The installation holds the structures of its level: the dry run finds
  // every step from the level on needed (an optional table the version does
  // not have aside), and lists none below it.
  int status = -1;
  const std::string plan = RunDbup(registry, &status, "--dry-run");
  ASSERT_EQ(status, 0) << plan;
  for (const StepRow& row : Catalogue()) {
    const std::string name = StepName(row.number);
    const size_t at = plan.find("\n" + name + " ");
    if (row.number < c.level) {
      EXPECT_EQ(at, std::string::npos) << c.version << ": " << name << " listed\n" << plan;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << c.version << ": " << name << " missing\n" << plan;
    const std::string line = plan.substr(at + 1, plan.find('\n', at + 1) - at - 1);
    const bool absent_optional =
        row.optional && !Env::Current()->FileExists(data + row.main_table() + ".dbf");
    EXPECT_EQ(line.find("not needed") == std::string::npos, !absent_optional)
        << c.version << ": " << line;
  }

  const std::string out = RunDbup(registry, &status);
  ASSERT_EQ(status, 0) << c.version << ": " << out;
  const Snapshot after = Take(data);

  std::set<std::string> data_tables;
  for (const std::string& rel : TablesOf(after)) {
    const std::string table = BaseTableName(rel);
    if (rel.find('/') == std::string::npos) data_tables.insert(table);
    const auto newest = Newest().find(table);
    ASSERT_NE(newest, Newest().end()) << rel << " is no table of the newest version";
    EXPECT_EQ(StructureOf(data + rel), newest->second) << c.version << ": " << rel;
    int check_status = 0;
    const std::string check = Dbftool("check '" + data + rel + "'", &check_status);
    EXPECT_EQ(check_status, 0) << c.version << ": " << rel << "\n" << check;
  }
  std::set<std::string> newest_tables;
  for (const auto& [table, structure] : Newest()) newest_tables.insert(table);
  EXPECT_EQ(data_tables, newest_tables) << c.version;

  for (const auto& [rel, rows] : records_before) {
    if (after.count(rel) == 0) {
      ADD_FAILURE() << c.version << ": " << rel << " is gone";
      continue;
    }
    if (after.at(rel) == before.at(rel)) continue;  // not replaced
    const std::string table = BaseTableName(rel);
    const std::vector<nlohmann::json> now = DumpLive(data + rel);
    if (RowsAddedByTranslation(table)) {
      EXPECT_GE(now.size(), RowsKeptByPurge(rows)) << c.version << ": " << rel;
    } else if (ChangedInPlaceByTranslation(table)) {
      // Values moved by a translation are proven by its own tests; here the
      // records and their keys (the first field) must all be there.
      ASSERT_EQ(now.size(), rows.size()) << c.version << ": " << rel;
      const std::string key = FirstFieldOf(data + rel);
      for (size_t r = 0; r < rows.size(); ++r) {
        EXPECT_TRUE(SameValue(now[r][key], rows[r][key]))
            << c.version << ": " << rel << " record " << r + 1 << " " << key;
      }
    } else {
      ExpectSameRecords(rows, now, c.version + ": " + rel);
    }
  }

  // Nothing left to do: a second run changes no byte.
  const std::string again = RunDbup(registry, &status);
  EXPECT_EQ(status, 0) << again;
  ExpectSameFiles(after, Take(data));
}

std::string CaseName(const ::testing::TestParamInfo<VersionCase>& info) {
  std::string name = "v" + info.param.version;
  for (char& ch : name) {
    if (ch == '.') ch = '_';
  }
  return name;
}

// Versions whose run must fail and put everything back: the oldest, the
// last version before each translation step, and the newest but one.
std::vector<VersionCase> RollbackSample() {
  const std::vector<VersionCase> all = VersionsWithALevel();
  std::vector<VersionCase> sample = {all.front()};
  for (size_t i : LastBeforeEachTranslation(all)) {
    if (all[i].version != sample.back().version) sample.push_back(all[i]);
  }
  int newest = 0;
  for (const VersionCase& c : all) newest = std::max(newest, c.level);
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (it->level < newest) {
      sample.push_back(*it);
      break;
    }
  }
  return sample;
}

class FailedChainTest : public ::testing::TestWithParam<VersionCase> {};

// A file missing from a clone folder fails its step at the copy of the clone;
// everything the run replaced before it must be back, byte for byte.
TEST_P(FailedChainTest, PutsEveryFolderBackWhenTheLastOrATranslationStepFails) {
  const VersionCase& c = GetParam();
  if (!InMatrixSample(c)) GTEST_SKIP() << c.version << " is not in the DBUP_CHAIN_VERSIONS sample";
  std::vector<const StepRow*> failing = {&Catalogue().back()};
  // The middle translation step of those this version runs.
  std::vector<const StepRow*> translations;
  for (const StepRow& row : Catalogue()) {
    if (row.translation != nullptr && row.number >= c.level) translations.push_back(&row);
  }
  if (!translations.empty()) failing.push_back(translations[translations.size() / 2]);

  for (const StepRow* row : failing) {
    SCOPED_TRACE(c.version + " with " + StepName(row->number) + " failing");
    testing::TempDir dir;
    fixture::InstallOptions o;
    o.root = dir.path();
    o.version = c.version;
    o.level = c.level;
    o.claims = SizeFromEnvironment("DBUP_CHAIN_CLAIMS", 8);
    o.archives_per_family = SizeFromEnvironment("DBUP_CHAIN_ARCHIVES", 1);
    ASSERT_TRUE(fixture::WriteInstallation(o).ok());
    const fixture::InstallationDirs dirs = fixture::DirsOf(dir.path());
    const std::string clone = CloneFolderPath(dirs.server, row->clone_folder);
    ASSERT_TRUE(
        Env::Current()->DeleteFile(JoinPath(clone, std::string(row->main_table()) + ".mdx")).ok());
    const Snapshot before = Take(dirs.data);

    int status = 0;
    const std::string out = RunDbup(JoinPath(dir.path(), "registry.reg"), &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find(StepName(row->number) + "- Unable to copy clone table files."),
              std::string::npos)
        << out;
    // Tables that an add-if-missing step created stay: they are new and
    // empty, and such a step replaces nothing that a rollback could restore.
    std::set<std::string> added_tables;
    for (const StepRow& added : Catalogue()) {
      if (added.form != Form::kAddIfMissing || added.number < c.level) continue;
      for (size_t t = 0; t < added.table_count(); ++t) added_tables.insert(added.tables[t]);
    }
    Snapshot now = Take(dirs.data);
    for (auto it = now.begin(); it != now.end();) {
      std::string name(BaseName(it->first));
      name = name.substr(0, name.find('.'));
      const bool added = before.count(it->first) == 0 && added_tables.count(name) != 0;
      it = added ? now.erase(it) : std::next(it);
    }
    ExpectSameFiles(before, now);
  }
}

INSTANTIATE_TEST_SUITE_P(Sample, FailedChainTest, ::testing::ValuesIn(RollbackSample()), CaseName);

INSTANTIATE_TEST_SUITE_P(LevelTable, EveryVersionTest, ::testing::ValuesIn(VersionsWithALevel()),
                         CaseName);

}  // namespace
}  // namespace dbup::update
