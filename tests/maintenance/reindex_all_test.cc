/*
 * Tests ReindexAllTables against an Installation fixture. Each test writes a configuration listing
 * table keys into the install or server folder, writes data and archive files, runs the reindex on
 * inst.ctx and checks the message left in ctx.error_text. Some tests install an EnvWrapper through
 * ScopedEnv for the length of the run, to record which files are opened or looked up, or to map
 * long archive folder names to short ones. Other tests read the files back to show what the run
 * rewrote and what it left alone.
 */
#include "maintenance/reindex_all.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "maintenance/table_fixture.h"
#include "platform/env.h"
#include "platform/path.h"
#include "support/temp_dir.h"

namespace dbup::maintenance {
namespace {

using testing::Installation;
namespace fs = std::filesystem;

constexpr char kSep = kPathSeparator;
// Follows, after a CRLF, every claim archive message expected below, but no message about a listed
// table.
const std::string kArchiveAdvice =
    "\r\nThe claim archive is corrupt and will require manual repair or removal.";

// A table with one character field CODE of width 4 and `records` records.
std::string TableBytes(int records) {
  // The header is built byte by byte: byte 4 holds the whole record count, so `records` must stay
  // below 256.
  std::string h(32, '\0');
  h[0] = 0x03, h[1] = 126, h[2] = 11, h[3] = 30;
  h[4] = static_cast<char>(records);
  // Header length 65 is the 32-byte header, one 32-byte field descriptor and the 0x0D terminator;
  // record length 5 is the deletion flag plus the 4-wide CODE field.
  h[8] = 65, h[10] = 5;
  std::string f(32, '\0');
  f.replace(0, 4, "CODE");
  f[11] = 'C', f[16] = 4;
  std::string out = h + f + "\x0D";
  // Each record is a blank deletion flag and a CODE such as "C100" or "C101", so TableBytes(2) is
  // 65 + 2 * 5 + 1 = 76 bytes long.
  for (int i = 0; i < records; ++i) out += " C" + std::to_string(100 + i).substr(0, 3);
  return out + "\x1A";
}

// With an empty `file` the result ends in a separator, which is how archive_dir below names a
// folder.
std::string Archive(const std::string& base, const std::string& folder, const std::string& file) {
  return base + kSep + folder + kSep + file;
}

TEST(ReindexAllTest, ReportsEachMissingFileInItsOwnWords) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::vector<std::string> files;  // relative to the data folder
    std::string message;
  };
  const std::string archive_dir = Archive("archub92", "2001", "");
  // Each case gives the message for the one absent file that the run names.
  const Case cases[] = {
      {"listed table missing", {"SUBMIT.DBF"}, {}, "Unable to locate database file: SUBMIT.DBF"},
      {"key without a dot", {"SUBMIT"}, {"SUBMIT.DBF"}, "Unable to locate database file: .DBF"},
      {"table name ends at the first dot",
       {"CLAIMS.OLD.DBF"},
       {"CLAIMS.OLD.DBF"},
       "Unable to locate database file: CLAIMS.DBF"},
      {"missing table reported before its index, UTILMAST too",
       {"UTILMAST.DBF"},
       {"UTILMAST.MDX"},
       "Unable to locate database file: UTILMAST.DBF"},
      {"listed index missing",
       {"UTILMAST.DBF", "SUBMIT.DBF"},
       {"UTILMAST.DBF", "SUBMIT.DBF"},
       "Unable to locate index file: SUBMIT.MDX\r\nPerform a reindex of all database files in "
       "the File Maintenance module before attempting this update again."},
      {"archive table looked for by the name before its first dot",
       {"utilmast.dbf"},
       {"UTILMAST.DBF", archive_dir + "CLM.2001.DBF", archive_dir + "CLM.2001.MDX"},
       "Unable to locate claim archive database file: " + std::string() + "%DATA%" + archive_dir +
           "CLM.DBF" + kArchiveAdvice},
      {"archive index missing",
       {"UTILMAST.DBF"},
       {"UTILMAST.DBF", Archive("arch1500", "Old Claims 1999", "BSCLAIM.DBF")},
       "Unable to locate claim archive index file: %DATA%" +
           Archive("arch1500", "Old Claims 1999", "BSCLAIM.MDX") + kArchiveAdvice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    inst.WriteIni(inst.ctx.dirs.install, c.keys);
    // The same two-record table bytes are written under every name, .MDX names included.
    for (const std::string& f : c.files) inst.WriteData(f, TableBytes(2));
    ReindexAllTables(inst.ctx);
    std::string expected = c.message;
    // The data folder is only known once the Installation exists, so it is spliced in here; 6 is
    // the length of "%DATA%".
    if (size_t at = expected.find("%DATA%"); at != std::string::npos) {
      expected.replace(at, 6, inst.ctx.dirs.data);
    }
    EXPECT_EQ(inst.ctx.error_text, expected);
  }
}

TEST(ReindexAllTest, FindsTheConfigurationInInstallThenServerFolder) {
  {
    Installation inst;
    ReindexAllTables(inst.ctx);
    EXPECT_EQ(inst.ctx.error_text, "Unable to locate system configuration file (TANDRIL.INI).");
  }
  {
    // The server's copy is read when the installation has none...
    Installation inst;
    inst.WriteIni(inst.ctx.dirs.server, {"SUBMIT.DBF"});
    ReindexAllTables(inst.ctx);
    EXPECT_EQ(inst.ctx.error_text, "Unable to locate database file: SUBMIT.DBF");
  }
  {
    // ...and the installation's wins when both exist.
    Installation inst;
    inst.WriteIni(inst.ctx.dirs.server, {"SUBMIT.DBF"});
    inst.WriteIni(inst.ctx.dirs.install, {"PATIENT.DBF"});
    ReindexAllTables(inst.ctx);
    EXPECT_EQ(inst.ctx.error_text, "Unable to locate database file: PATIENT.DBF");
  }
  // A configuration with no keys gives the same empty-list message, whichever section name the
  // fixture writes it under.
  for (const char* section : {"Database Tables", "Other Section"}) {
    Installation inst;
    inst.WriteIni(inst.ctx.dirs.install, {}, section);
    ReindexAllTables(inst.ctx);
    EXPECT_EQ(inst.ctx.error_text, "Database files list is empty.");
  }
}

// Records which files the run opens.
class OpenRecorder : public EnvWrapper {
 public:
  OpenRecorder() : EnvWrapper(Env::Default()) {}
  // Each requested path is recorded before the call is passed on, so a failed open is listed as
  // well.
  Status OpenFile(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override {
    opened.push_back(path);
    return target()->OpenFile(path, mode, file);
  }
  std::vector<std::string> opened;
};

// The key's mixed case "Utilmast.dbf" still matches UTILMAST.DBF, which has no index and carries
// four bytes past its end byte.
TEST(ReindexAllTest, UnindexedUtilmastAndMissingArchivesSucceedWithoutOpeningATable) {
  Installation inst;
  inst.WriteIni(inst.ctx.dirs.install, {"Utilmast.dbf"});
  inst.WriteData("UTILMAST.DBF", TableBytes(1) + "junk");
  // Archives are looked for under base folders such as arch1500 and archub92; this one exists but
  // holds no claim folder.
  fs::create_directories(inst.Data("arch1500"));  // an empty archive base
#ifndef _WIN32
  // A hidden folder is no archive, whatever it holds.
  inst.WriteData(Archive("archub92", ".trash", "BCCLAIM.DBF"), "not a table");
#endif
  OpenRecorder env;
  {
    ScopedEnv scoped(&env);
    ReindexAllTables(inst.ctx);
  }
  EXPECT_EQ(inst.ctx.error_text, "");
  // The base name is compared, so an open of UTILMAST.DBF under any path form fails the test.
  for (const std::string& path : env.opened) {
    EXPECT_NE(BaseName(path), "UTILMAST.DBF") << path;
  }
  // The trailing junk survives, so no header repair rewrote this table either.
  EXPECT_EQ(inst.ReadData("UTILMAST.DBF"), TableBytes(1) + "junk");
}

TEST(ReindexAllTest, NamesTheTableThatCannotBeOpenedAndRepairsItsHeaderFirst) {
  Installation inst;
  inst.WriteIni(inst.ctx.dirs.install, {"UTILMAST.DBF", "SUBMIT.DBF"});
  inst.WriteData("UTILMAST.DBF", TableBytes(1));
  // Header count 9 for 3 records: repaired to 3 even though the index is no
  // index at all.
  std::string submit = TableBytes(3);
  // The header now claims 9 records while the file holds 3.
  submit[4] = 9;
  inst.WriteData("SUBMIT.DBF", submit);
  inst.WriteData("SUBMIT.MDX", "not an index");
  ReindexAllTables(inst.ctx);
  EXPECT_EQ(inst.ctx.error_text,
            "Unable to reindex database file: SUBMIT.DBF [Unable to open index file.]");
  // The count was set back to 3 even though the index could not be opened, so the header repair
  // runs before the index is opened.
  EXPECT_EQ(inst.ReadData("SUBMIT.DBF"), TableBytes(3));

  inst.WriteData("SUBMIT.DBF", "not a table either");
  // The same context is reused, so this clear lets the next check see only the second run's
  // message.
  inst.ctx.error_text.clear();
  ReindexAllTables(inst.ctx);
  EXPECT_EQ(inst.ctx.error_text,
            "Unable to reindex database file: SUBMIT.DBF [Unable to open database file.]");
}

TEST(ReindexAllTest, NamesTheArchiveTableThatCannotBeOpenedByItsLongPath) {
  Installation inst;
  inst.WriteIni(inst.ctx.dirs.install, {"UTILMAST.DBF"});
  inst.WriteData("UTILMAST.DBF", TableBytes(1));
  const std::string table = Archive("archub92", "Claims 2001", "BCCLAIM.DBF");
  inst.WriteData(table, "not a table");
  inst.WriteData(Archive("archub92", "Claims 2001", "BCCLAIM.MDX"), "not an index");
  ReindexAllTables(inst.ctx);
  EXPECT_EQ(inst.ctx.error_text, "Unable to reindex claim archive database file: " +
                                     inst.Data(table) + " [Unable to open database file.]");
}

TEST(ReindexAllTest, LeavesAnArchiveFileThatIsNoTableAsItWas) {
  Installation inst;
  inst.WriteIni(inst.ctx.dirs.install, {"UTILMAST.DBF"});
  inst.WriteData("UTILMAST.DBF", TableBytes(1));
  // Notes a user saved as NOTES.DBF: bytes 8 to 11 happen to read as the
  // header and record length of a table two records longer than bytes 4 to
  // 7 count, which a repair that did not look first would rewrite.
  std::string notes = TableBytes(2);
  // Bytes 0 to 3, bytes 4 to 7 and bytes 32 to 35 are overwritten, while bytes 8 to 11 keep the
  // header length 65 and record length 5. The 76-byte file therefore matches two records, yet its
  // count says zero.
  notes.replace(0, 4, "Note");
  notes.replace(4, 4, std::string(4, '\0'));
  notes.replace(32, 4, "s on");
  const std::string table = Archive("archub92", "2001", "NOTES.DBF");
  inst.WriteData(table, notes);
  inst.WriteData(Archive("archub92", "2001", "NOTES.MDX"), "not an index");
  ReindexAllTables(inst.ctx);
  EXPECT_EQ(inst.ctx.error_text, "Unable to reindex claim archive database file: " +
                                     inst.Data(table) + " [Unable to open database file.]");
  // The file is byte for byte what was written, so no repair touched it.
  EXPECT_EQ(inst.ReadData(table), notes);
}

// Gives archive folders a short name, as Windows does for long names with
// blanks; the short name is a link to the long folder.
class ShortNameEnv : public EnvWrapper {
 public:
  ShortNameEnv(std::string long_dir, std::string short_dir)
      : EnvWrapper(Env::Default()), long_(std::move(long_dir)), short_(std::move(short_dir)) {}
  // rfind with start position 0 only matches at the front, so this tests for a `long_` prefix and
  // swaps just that prefix.
  std::string ShortPath(const std::string& path) override {
    if (path.rfind(long_, 0) == 0) return short_ + path.substr(long_.size());
    return path;
  }
  // Every existence check is logged in order, so the test can see which path was asked for last.
  bool FileExists(const std::string& path) override {
    looked_up.push_back(path);
    return target()->FileExists(path);
  }
  std::vector<std::string> looked_up;

 private:
  std::string long_, short_;
};

TEST(ReindexAllTest, ReachesArchiveFilesThroughTheShortPathAndQuotesTheLongOne) {
  Installation inst;
  inst.WriteIni(inst.ctx.dirs.install, {"UTILMAST.DBF"});
  inst.WriteData("UTILMAST.DBF", TableBytes(1));
  const std::string long_dir = inst.Data(Archive("archub92", "Claims of 2001", ""));
  inst.WriteData(Archive("archub92", "Claims of 2001", "BCCLAIM.DBF"), TableBytes(2));
  // A separator is added so that it matches long_dir, which ends in one, and the swap keeps the
  // rest of the path whole.
  const std::string short_dir = inst.Root("CLAIMS~1") + kSep;
  // The link makes the short path reach the same files on disk as the long folder.
  fs::create_directory_symlink(long_dir, inst.Root("CLAIMS~1"));

  ShortNameEnv env(long_dir, short_dir);
  {
    ScopedEnv scoped(&env);
    ReindexAllTables(inst.ctx);
  }
  EXPECT_EQ(inst.ctx.error_text, "Unable to locate claim archive index file: " + long_dir +
                                     "BCCLAIM.MDX" + kArchiveAdvice);
  // The index is looked up through the short path, while the message above quotes the long one.
  EXPECT_EQ(env.looked_up.back(), short_dir + "BCCLAIM.MDX");
}

}  // namespace
}  // namespace dbup::maintenance
