// Every failure of the reindex and of the revenue code backup and restore, as
// the host sees it: through the exports, in the DBUP_ERR entry of its block.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "boundary/dbup.h"
#include "boundary/host_block.h"
#include "boundary/registry_fixture.h"
#include "maintenance/charge_dump.h"
#include "maintenance/revenue_codes.h"
#include "maintenance/table_fixture.h"
#include "platform/env.h"
#include "platform/path.h"
#include "support/fault_env.h"
#include "xbase/table_index.h"

namespace dbup::maintenance {
namespace {

using dbup::testing::HostBlock;
using dbup::testing::ScopedRegistry;
using testing::Installation;
using testing::MakeTable;
using testing::Row;
namespace fs = std::filesystem;

// Backup and restore failures read as one of these prefixes, the message, then "]"; archive
// failures add kArchiveAdvice, which starts on a new line.
constexpr char kSep = kPathSeparator;
const std::string kBackupWrap = "Error backing up Revenue Code charge data [";
const std::string kRestoreWrap = "Error restoring Revenue Code charge data [";
const std::string kArchiveAdvice =
    "\r\nThe claim archive is corrupt and will require manual repair or removal.";

// An installation whose folders the registry names.
class ExportsTest : public ::testing::Test {
 protected:
  // Writes a registry file naming the installation's three folders, so the exports find them
  // through the registry.
  ExportsTest()
      : registry_(inst_.Root("registry.reg"),
                  {{"ServerDirectory", ScopedRegistry::Str(inst_.ctx.dirs.server)},
                   {"InstallDirectory", ScopedRegistry::Str(inst_.ctx.dirs.install)},
                   {"DataDirectory", ScopedRegistry::Str(inst_.ctx.dirs.data)}}) {}

  // The export's DBUP_ERR text, or "" after a success that left the block alone.
  std::string Call(int32_t(DBUP_CALL* fn)(TParamBlock*)) {
    HostBlock block;
    // The block's bytes are captured first, so a success that wrote anything into the block fails
    // the test; any return other than 0 or -1 fails it too.
    const std::vector<char> before = block.Image();
    const int32_t rc = fn(block.get());
    if (rc == 0) {
      EXPECT_EQ(block.Image(), before);
      return "";
    }
    EXPECT_EQ(rc, -1);
    return block.Error();
  }

  void MakeRevcode(const std::vector<Row>& rows) {
    // BY_CODE indexes REV_CODE; the tests below expect backup and restore to fail to open the
    // table when revcode.mdx is missing.
    ASSERT_TRUE(MakeTable(inst_.Data("revcode.dbf"),
                          {{"REV_CODE", 'C', 4, 0}, {"REV_CHGS", 'N', 10, 2}}, rows,
                          {{"BY_CODE", "REV_CODE", "", false, false}})
                    .ok());
  }
  // The name is appended directly, so private_dir must already end with a separator.
  std::string DumpPath() const { return inst_.ctx.dirs.private_dir + kChargeDumpFileName; }

  Installation inst_;
  ScopedRegistry registry_;
};

TEST_F(ExportsTest, EveryExportReportsMissingWorkingDirectories) {
  // Without the server folder, every export stops at the same folder check, which backup and
  // restore wrap in their prefixes.
  fs::remove_all(inst_.ctx.dirs.server);
  const std::string dirs = "Unable to locate (or create) critical directories.";
  EXPECT_EQ(Call(ReindexAllDatabaseFiles), dirs);
  EXPECT_EQ(Call(BackupRevenueCodeChargeData), kBackupWrap + dirs + "]");
  EXPECT_EQ(Call(RestoreRevenueCodeChargeData), kRestoreWrap + dirs + "]");
}

TEST_F(ExportsTest, ReindexReportsEachFailureInItsOwnWords) {
  // Each failure is repaired before the next call, so the reindex gets one step further each time:
  // no INI, an empty list, a missing table, a missing index, unreadable files, a table without a
  // tag, then success.
  EXPECT_EQ(Call(ReindexAllDatabaseFiles),
            "Unable to locate system configuration file (TANDRIL.INI).");

  inst_.WriteIni(inst_.ctx.dirs.server, {});
  EXPECT_EQ(Call(ReindexAllDatabaseFiles), "Database files list is empty.");

  // UTILMAST.DBF is listed first and made valid, so the failure names SUBMIT.DBF.
  inst_.WriteIni(inst_.ctx.dirs.server, {"UTILMAST.DBF", "SUBMIT.DBF"});
  const std::vector<Row> rows = {{{"0450", "1"}}, {{"0300", "2"}}};
  const std::vector<xbase::FieldSpec> fields = {{"REV_CODE", 'C', 4, 0}, {"REV_CHGS", 'N', 10, 2}};
  ASSERT_TRUE(MakeTable(inst_.Data("UTILMAST.DBF"), fields, rows).ok());
  EXPECT_EQ(Call(ReindexAllDatabaseFiles), "Unable to locate database file: SUBMIT.DBF");

  // The table's contents are not checked at this stage, so garbage counts as present and the
  // missing index is reported next.
  inst_.WriteData("SUBMIT.DBF", "not a table");
  EXPECT_EQ(Call(ReindexAllDatabaseFiles),
            "Unable to locate index file: SUBMIT.MDX\r\nPerform a reindex of all database files "
            "in the File Maintenance module before attempting this update again.");

  inst_.WriteData("SUBMIT.MDX", "not an index");
  // Once both files exist, the table's own open fails, and its reason appears in brackets after
  // the file name.
  EXPECT_EQ(Call(ReindexAllDatabaseFiles),
            "Unable to reindex database file: SUBMIT.DBF [Unable to open database file.]");

  const std::vector<xbase::TagSpec> tags = {{"CODE", "REV_CODE", "", false, false}};
  ASSERT_TRUE(MakeTable(inst_.Data("SUBMIT.DBF"), fields, rows).ok());
  EXPECT_EQ(Call(ReindexAllDatabaseFiles),
            "Unable to reindex database file: SUBMIT.DBF [Unable to open index file.]");

  // With a tag, MakeTable writes a real index, and the reindex succeeds without touching the
  // block.
  ASSERT_TRUE(MakeTable(inst_.Data("SUBMIT.DBF"), fields, rows, tags).ok());
  EXPECT_EQ(Call(ReindexAllDatabaseFiles), "");

  // Archives: a table missing under the name before its first dot, a missing
  // index, a table that cannot be opened.
  const std::string dir = inst_.Data("arch1500" + std::string(1, kSep) + "Claims 1999" + kSep);
  fs::create_directories(dir);
  // The table part of BSCLAIM.1999.DBF is BSCLAIM, so the reindex looks for BSCLAIM.DBF beside it.
  // Archive messages carry the full path and end with the advice.
  ASSERT_TRUE(WriteStringToFile(dir + "BSCLAIM.1999.DBF", "").ok());
  EXPECT_EQ(Call(ReindexAllDatabaseFiles), "Unable to locate claim archive database file: " + dir +
                                               "BSCLAIM.DBF" + kArchiveAdvice);
  fs::rename(dir + "BSCLAIM.1999.DBF", dir + "BSCLAIM.DBF");
  EXPECT_EQ(Call(ReindexAllDatabaseFiles),
            "Unable to locate claim archive index file: " + dir + "BSCLAIM.MDX" + kArchiveAdvice);
  // An empty index file counts as present, so the failure moves on to opening the empty table.
  ASSERT_TRUE(WriteStringToFile(dir + "BSCLAIM.MDX", "").ok());
  EXPECT_EQ(Call(ReindexAllDatabaseFiles), "Unable to reindex claim archive database file: " + dir +
                                               "BSCLAIM.DBF [Unable to open database file.]");
  ASSERT_TRUE(MakeTable(dir + "BSCLAIM.DBF", fields, rows, tags).ok());
  EXPECT_EQ(Call(ReindexAllDatabaseFiles), "");
}

// Fails chosen operations on files whose names end as given.
class FaultEnv : public EnvWrapper {
 public:
  // Shadows dbup::testing::FaultEnv inside this namespace, which is why the test that needs the
  // other class spells out its full name.
  FaultEnv() : EnvWrapper(Env::Default()) {}

  // Each holds a path ending matched case-insensitively; an empty string never matches and turns
  // its fault off.
  std::string fail_delete, fail_read_open, fail_writes;

  Status OpenFile(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override {
    // Only read-only opens are refused, so the same file can still be opened for writing.
    if (mode == OpenMode::kReadOnly && Matches(path, fail_read_open)) {
      return Status::IOError(path + ": access denied");
    }
    Status s = target()->OpenFile(path, mode, file);
    // The open itself succeeds, so the fault first shows at a write or truncate, while reads still
    // work.
    if (s.ok() && Matches(path, fail_writes)) *file = std::make_unique<NoWrites>(std::move(*file));
    return s;
  }
  Status DeleteFile(const std::string& path) override {
    if (Matches(path, fail_delete)) return Status::IOError(path + ": in use");
    return target()->DeleteFile(path);
  }

 private:
  static bool Matches(const std::string& path, const std::string& end) {
    // Matching the tail means "SUBMIT.MDX" plus the temp suffix hits only the temporary file,
    // never SUBMIT.MDX itself.
    return !end.empty() && path.size() >= end.size() &&
           EqualsIgnoreCase(std::string_view(path).substr(path.size() - end.size()), end);
  }
  // Reads, sizes, syncs and closes pass through; only WriteAt and Truncate report a full disk.
  class NoWrites : public File {
   public:
    explicit NoWrites(std::unique_ptr<File> f) : f_(std::move(f)) {}
    Status ReadAt(uint64_t o, size_t n, char* b, size_t* r) override {
      return f_->ReadAt(o, n, b, r);
    }
    Status WriteAt(uint64_t, const char*, size_t) override { return Status::IOError("disk full"); }
    Status Size(uint64_t* s) override { return f_->Size(s); }
    Status Truncate(uint64_t) override { return Status::IOError("disk full"); }
    Status Sync() override { return f_->Sync(); }
    Status Close() override { return f_->Close(); }

   private:
    std::unique_ptr<File> f_;
  };
};

TEST_F(ExportsTest, ReindexNamesTheEnginesReasonWhenTheRebuildFails) {
  inst_.WriteIni(inst_.ctx.dirs.install, {"SUBMIT.DBF"});
  ASSERT_TRUE(MakeTable(inst_.Data("SUBMIT.DBF"), {{"S_ID", 'C', 6, 0}}, {{{"A1"}}, {{"B2"}}},
                        {{"S_ID", "S_ID", "", false, false}})
                  .ok());
  FaultEnv env;
  // Failing writes to the temporary index lets the table and old index open normally, so the
  // bracketed reason must come from the rebuild, not from either open message.
  env.fail_writes = std::string("SUBMIT.MDX") + kDurableTempSuffix;  // where a rebuild writes
  ScopedEnv scoped(&env);
  const std::string error = Call(ReindexAllDatabaseFiles);
  const std::string prefix = "Unable to reindex database file: SUBMIT.DBF [";
  ASSERT_EQ(error.substr(0, prefix.size()), prefix) << error;
  // The length drops the closing ']'; the ASSERT above has already proven the error is longer than
  // the prefix, so the subtraction cannot wrap.
  const std::string detail = error.substr(prefix.size(), error.size() - prefix.size() - 1);
  EXPECT_EQ(error.back(), ']');
  EXPECT_FALSE(detail.empty());
  EXPECT_NE(detail, "Unable to open database file.");
  EXPECT_NE(detail, "Unable to open index file.");
}

// Failures the reindex once passed over with success: a close that could
// not store the rebuilt index, and an archive root that could not be read
// (its archives were left out unreindexed).
TEST_F(ExportsTest, ReindexFailsOnAFailedCloseOrAnUnreadableArchiveFolder) {
  inst_.WriteIni(inst_.ctx.dirs.install, {"SUBMIT.DBF"});
  ASSERT_TRUE(MakeTable(inst_.Data("SUBMIT.DBF"), {{"S_ID", 'C', 6, 0}}, {{{"A1"}}, {{"B2"}}},
                        {{"S_ID", "S_ID", "", false, false}})
                  .ok());
  // An empty archive folder gives the archive root something to list, and the first call shows the
  // setup reindexes cleanly.
  fs::create_directories(inst_.Data("archub92" + std::string(1, kSep) + "ARC2019"));
  ASSERT_EQ(Call(ReindexAllDatabaseFiles), "");
  {
    dbup::testing::FaultEnv env;
    env.FailNth(dbup::testing::FaultOp::kClose, inst_.Data("SUBMIT.MDX"));
    ScopedEnv scoped(&env);
    const std::string error = Call(ReindexAllDatabaseFiles);
    // fired() proves the failing close was reached, so the error comes from storing the index and
    // not from an earlier step.
    EXPECT_TRUE(env.fired());
    // An rfind at position 0 only matches at the start, so this checks the prefix.
    EXPECT_EQ(error.rfind("Unable to reindex database file: SUBMIT.DBF [", 0), 0u) << error;
  }
  {
    dbup::testing::FaultEnv env;
    env.FailAlways(dbup::testing::FaultOp::kListDirectory, inst_.Data("archub92"),
                   Status::IOError("archub92: Permission denied"));
    ScopedEnv scoped(&env);
    // The bracketed text is the listing failure's status text.
    EXPECT_EQ(Call(ReindexAllDatabaseFiles),
              "Unable to search the claim archive folders. [IO error: list: archub92: "
              "Permission denied]");
  }
}

// A reindex cut off between writing a new index and moving it into place
// leaves X.MDX.dbup-tmp beside the table. The next reindex removes every such
// file beside a table, in the data folder and the archives, and nothing else
// of a similar name; the indexes it rebuilds hold the records' current keys.
TEST_F(ExportsTest, ReindexRemovesWhatAnInterruptedRebuildLeftBesideATable) {
  inst_.WriteIni(inst_.ctx.dirs.install, {"SUBMIT.DBF"});
  const std::vector<xbase::FieldSpec> fields = {{"S_ID", 'C', 6, 0}};
  const std::vector<xbase::TagSpec> tags = {{"S_ID", "S_ID", "", false, false}};
  const std::string archive = "archub92" + std::string(1, kSep) + "Claims 2019" + kSep;
  const std::string tables[] = {"SUBMIT", archive + "BSCLAIM"};
  fs::create_directories(inst_.Data(archive));
  for (const std::string& table : tables) {
    // An index whose keys the records no longer have.
    ASSERT_TRUE(MakeTable(inst_.Data(table + ".DBF"), fields, {{{"OLD1"}}, {{"OLD2"}}}, tags).ok());
    const std::string stale = inst_.ReadData(table + ".MDX");
    ASSERT_TRUE(
        MakeTable(inst_.Data(table + ".DBF"), fields, {{{"C3"}}, {{"A1"}}, {{"B2"}}}, tags).ok());
    inst_.WriteData(table + ".MDX", stale);
  }
  // A leftover is larger than any index here, so a rebuild that wrote into one without truncating
  // would fail the size check below.
  const std::string garbage(64 * 1024, 'x');  // larger than any index here
  const std::vector<std::string> leftovers = {
      "SUBMIT.MDX.dbup-tmp", archive + "bsclaim.mdx.DBUP-TMP", "LOOSE.MDX.dbup-tmp"};
  inst_.WriteData("LOOSE.DBF", "a table in name only");
  // Kept because they lack a table (NOTES), carry an extra ending, lack ".MDX", or name a memo
  // file instead of an index.
  const std::vector<std::string> kept = {"NOTES.MDX.dbup-tmp", "SUBMIT.MDX.dbup-tmp.old",
                                         "SUBMIT.dbup-tmp", archive + "BSCLAIM.DBT.dbup-tmp"};
  for (const std::string& f : leftovers) inst_.WriteData(f, garbage);
  for (const std::string& f : kept) inst_.WriteData(f, "user's file");

  ASSERT_EQ(Call(ReindexAllDatabaseFiles), "");
  for (const std::string& f : leftovers) EXPECT_FALSE(fs::exists(inst_.Data(f))) << f;
  for (const std::string& f : kept) EXPECT_EQ(inst_.ReadData(f), "user's file") << f;
  for (const std::string& table : tables) {
    std::unique_ptr<xbase::Table> t;
    ASSERT_TRUE(xbase::Table::Open(inst_.Data(table + ".DBF"), {}, &t).ok());
    std::unique_ptr<xbase::TableIndexer> index;
    ASSERT_TRUE(xbase::TableIndexer::Open(t.get(), inst_.Data(table + ".MDX"), &index).ok());
    std::vector<xbase::TagEntry> entries;
    ASSERT_TRUE(index->mdx()->ReadAll(index->mdx()->tag(0), &entries).ok()) << table;
    std::vector<std::string> listed;
    for (const xbase::TagEntry& e : entries) listed.push_back(e.key + std::to_string(e.recno));
    // Keys are padded to the field width of 6 and followed by the record number; C3, A1 and B2 are
    // records 1, 2 and 3, so key order gives 2, 3, 1.
    EXPECT_EQ(listed, (std::vector<std::string>{"A1    2", "B2    3", "C3    1"})) << table;
    uint64_t size = 0;
    ASSERT_TRUE(Env::Current()->GetFileSize(inst_.Data(table + ".MDX"), &size).ok());
    // The file must be exactly its pages of 512 bytes, with no trailing bytes left by a leftover.
    EXPECT_EQ(size, uint64_t{index->mdx()->page_count()} * 512) << table;
  }
}

TEST_F(ExportsTest, RevenueCodeOperationsReportTheirFailuresWrapped) {
  const std::string open_failed = "Unable to open Revenue Codes reference file.]";
  // No revcode at all, then a revcode without its index: nothing is dumped
  // and a restore without a dump succeeds.
  ASSERT_TRUE(WriteStringToFile(DumpPath(), "0450|1\r\n").ok());
  EXPECT_EQ(Call(BackupRevenueCodeChargeData), kBackupWrap + open_failed);
  EXPECT_FALSE(fs::exists(DumpPath()));
  EXPECT_EQ(Call(RestoreRevenueCodeChargeData), "");
  MakeRevcode({{{"0450", "125.5"}}});
  // Without its index the table cannot be opened, and both operations report the same wrapped
  // message.
  fs::remove(inst_.Data("revcode.mdx"));
  EXPECT_EQ(Call(BackupRevenueCodeChargeData), kBackupWrap + open_failed);
  ASSERT_TRUE(WriteStringToFile(DumpPath(), "0450|1\r\n").ok());
  EXPECT_EQ(Call(RestoreRevenueCodeChargeData), kRestoreWrap + open_failed);

  MakeRevcode({{{"0450", "125.5"}}, {{"0300", "7"}}});
  FaultEnv env;
  // The fault stays installed for the rest of the test; each fault is cleared after its check, so
  // the next step sees only its own.
  ScopedEnv scoped(&env);

  // The dump written just above is still present, so the backup must delete it first and fails
  // there.
  env.fail_delete = kChargeDumpFileName;
  EXPECT_EQ(Call(BackupRevenueCodeChargeData),
            kBackupWrap + "Unable to delete temporary Revenue Code charge data file.]");
  EXPECT_TRUE(fs::exists(DumpPath()));
  env.fail_delete.clear();

  // A dump that cannot be written is not left half-written.
  env.fail_writes = kChargeDumpFileName;
  EXPECT_EQ(Call(BackupRevenueCodeChargeData), kBackupWrap + kDumpWriteFailed + "]");
  // The failed write leaves no partial dump behind.
  EXPECT_FALSE(fs::exists(DumpPath()));
  env.fail_writes.clear();

  // A clean backup leaves a dump for the restore to fail to read.
  ASSERT_EQ(Call(BackupRevenueCodeChargeData), "");
  env.fail_read_open = kChargeDumpFileName;
  EXPECT_EQ(Call(RestoreRevenueCodeChargeData), kRestoreWrap + kDumpReadFailed + "]");
  env.fail_read_open.clear();

  // The record cannot be stored when the restore unlocks it.
  env.fail_writes = "revcode.dbf";
  EXPECT_EQ(Call(RestoreRevenueCodeChargeData),
            kRestoreWrap + "Unable to restore Revenue Codes charges data.]");
}

// Lets an index be opened and then fails its reads once the table's records
// are being read, as a disk going bad under a running walk.
class FailingIndexReadsEnv : public EnvWrapper {
 public:
  // Reads of revcode.dbf at or past records_offset set armed_, and from then on every read of
  // revcode.mdx fails. The files share that flag through `this`, so the env must outlive them.
  explicit FailingIndexReadsEnv(uint64_t records_offset)
      : EnvWrapper(Env::Default()), records_offset_(records_offset) {}
  Status OpenFile(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override {
    Status s = target()->OpenFile(path, mode, file);
    // The match is case-sensitive, unlike FaultEnv's, and MakeRevcode creates lowercase names.
    if (s.ok() && EndsWith(path, "revcode.dbf")) {
      *file = std::make_unique<Reads>(std::move(*file), [this](uint64_t offset) {
        if (offset >= records_offset_) armed_ = true;
        return true;
      });
    } else if (s.ok() && EndsWith(path, "revcode.mdx")) {
      *file = std::make_unique<Reads>(std::move(*file), [this](uint64_t) { return !armed_; });
    }
    return s;
  }

 private:
  static bool EndsWith(const std::string& path, const std::string& end) {
    return path.size() >= end.size() &&
           path.compare(path.size() - end.size(), end.size(), end) == 0;
  }
  class Reads : public File {
   public:
    Reads(std::unique_ptr<File> f, std::function<bool(uint64_t)> allow)
        : f_(std::move(f)), allow_(std::move(allow)) {}
    Status ReadAt(uint64_t o, size_t n, char* b, size_t* r) override {
      if (!allow_(o)) return Status::IOError("read error");
      return f_->ReadAt(o, n, b, r);
    }
    Status WriteAt(uint64_t o, const char* d, size_t n) override { return f_->WriteAt(o, d, n); }
    Status Size(uint64_t* s) override { return f_->Size(s); }
    Status Truncate(uint64_t s) override { return f_->Truncate(s); }
    Status Sync() override { return f_->Sync(); }
    Status Close() override { return f_->Close(); }

   private:
    std::unique_ptr<File> f_;
    std::function<bool(uint64_t)> allow_;
  };
  uint64_t records_offset_;
  bool armed_ = false;
};

TEST_F(ExportsTest, AnIndexFailingDuringTheWalkStopsBothOperations) {
  std::vector<Row> rows;
  // 2000 codes from 1000 to 2999 spread the index over many blocks, so walks and seeks need blocks
  // beyond those read before the first record.
  for (int i = 0; i < 2000; ++i) rows.push_back({{std::to_string(1000 + i), "1.5"}});
  MakeRevcode(rows);
  // A clean backup first shows the table works when no faults are installed.
  ASSERT_EQ(Call(BackupRevenueCodeChargeData), "");
  // A dBase table has a 32-byte header, 32 bytes per field descriptor and one terminator byte: 32
  // + 64 + 1 = 97, where the first record starts.
  const uint64_t records_offset = 32 + 2 * 32 + 1;  // two fields
  {
    FailingIndexReadsEnv env(records_offset);
    ScopedEnv scoped(&env);
    EXPECT_EQ(Call(BackupRevenueCodeChargeData),
              kBackupWrap + "Unable to back up Revenue Codes charges data.]");
  }
  // The failed walk deletes or never finishes the dump, so none is left.
  EXPECT_FALSE(fs::exists(DumpPath()));

  // The restore's seek of a code far from the first record needs blocks
  // that can no longer be read: an engine failure, not a code to skip.
  ASSERT_TRUE(WriteStringToFile(DumpPath(), "2999|2\r\n").ok());
  {
    FailingIndexReadsEnv env(records_offset);
    ScopedEnv scoped(&env);
    EXPECT_EQ(Call(RestoreRevenueCodeChargeData),
              kRestoreWrap + "Unable to restore Revenue Codes charges data.]");
  }
}

}  // namespace
}  // namespace dbup::maintenance
