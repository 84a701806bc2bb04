// `dbup update --dry-run` and `--progress` on a generated installation.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "installation.h"
#include "job/installation.h"
#include "platform/env.h"
#include "platform/path.h"
#include "support/command.h"
#include "support/temp_dir.h"

namespace dbup {
namespace {

// Walks `dir` recursively and maps every path below it to its bytes, and every folder to "<dir>",
// so comparing two maps shows any file or folder that was added, removed or changed. A folder that
// cannot be listed adds nothing and ends that branch quietly.
void Collect(const std::string& dir, std::map<std::string, std::string>* files) {
  std::vector<std::string> names;
  if (!Env::Current()->ListDirectory(dir, ListFilter::kAll, &names).ok()) return;
  for (const std::string& name : names) {
    const std::string path = JoinPath(dir, name);
    if (Env::Current()->DirectoryExists(path)) {
      (*files)[path] = "<dir>";
      Collect(path, files);
    } else {
      // The entry is created by `operator[]` before the read fills it, so an unreadable file still
      // appears in the map, with empty contents.
      ReadFileToString(path, &(*files)[path]);
    }
  }
}

// A generated installation at a version and its structure level.
::testing::AssertionResult Install(
    const testing::TempDir& tmp, const char* version, int level, int claims,
    int archives_per_family = fixture::InstallOptions{}.archives_per_family) {
  // When no `archives_per_family` is passed, the default comes from a default-constructed
  // InstallOptions, so callers get whatever the fixture itself would use. Returning an
  // AssertionResult lets ASSERT_TRUE at the call site print the failing status text.
  fixture::InstallOptions o;
  o.root = tmp.path();
  o.version = version;
  o.level = level;
  o.claims = claims;
  o.archives_per_family = archives_per_family;
  const Status s = fixture::WriteInstallation(o);
  if (s.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << s.ToString();
}

TEST(UpdateToolTest, DryRunListsTheStepsAndChangesNothing) {
  testing::TempDir tmp;
  ASSERT_TRUE(Install(tmp, "2.45.0.300", 201, 10));
  std::map<std::string, std::string> before, after;
  Collect(tmp.path(), &before);

  // One command prefix serves every run below; each run appends its own flags and redirects
  // standard error.
  const std::string dbup =
      std::string(DBUP_TOOL) + " update --registry " + tmp.Path("registry.reg");
  int status = -1;
  // `2>&1` merges standard error into the captured text, so messages the tool writes there are
  // checked too.
  const std::string out = testing::CommandOutput(dbup + " --dry-run 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("version 2.45.0.300 (from TANDRIL.EXE)"), std::string::npos) << out;
  EXPECT_NE(out.find("starting level 201"), std::string::npos) << out;
  EXPECT_NE(out.find("Update0201  bsclaim"), std::string::npos) << out;
  EXPECT_NE(out.find("Update0203  bcpoc"), std::string::npos) << out;
  // The installation is at level 201, so no step below it may be listed.
  EXPECT_EQ(out.find("Update0200"), std::string::npos) << out;
  Collect(tmp.path(), &after);
  // The whole tree, registry and backups included, must be byte for byte as before the dry run.
  EXPECT_EQ(after, before);

  // A real run from level 202 reports each replaced table on standard error.
  const std::string progress =
      testing::CommandOutput(dbup + " --version 2.49.0.100 --progress 2>&1", &status);
  EXPECT_EQ(status, 0) << progress;
  // Numbers first, so they line up whatever the length of the table list.
  EXPECT_TRUE(std::regex_search(
      progress, std::regex("(^|\n)Update0202         5 records +[0-9]+\\.[0-9]{2} s  isec\n")))
      << progress;
  // The leading newline requires this line to follow another one, here the Update0202 line.
  EXPECT_TRUE(std::regex_search(
      progress, std::regex("\nUpdate0203        10 records +[0-9]+\\.[0-9]{2} s  bcpoc\n")))
      << progress;
  // Without --progress (and not on a terminal) the tool is silent on success.
  EXPECT_EQ(testing::CommandOutput(dbup + " --version 2.49.0.100 2>&1", &status), "");
  EXPECT_EQ(status, 0);

  // Readers that share no code with ours read the replaced tables: every
  // live record with its memo through dbfread, every key through Perl's
  // XBase::Index.
  const std::string data = fixture::DirsOf(tmp.path()).data;
  // Each outside reader is used only where it is installed; without it that part of the check is
  // skipped.
  if (Env::Current()->FileExists("/usr/lib/python3/dist-packages/dbfread/__init__.py")) {
    // The script prints three space-separated values: the number of records read, how many T_NOTE
    // memos contain a CRLF, and whether the table has a T_PDIAGVS field.
    const std::string count = testing::CommandOutput(
        "/usr/bin/python3 -c \"import dbfread,sys; t=dbfread.DBF(sys.argv[1]); "
        "r=list(t); print(len(r), sum(1 for x in r if x['T_NOTE'] and '\\r\\n' in x['T_NOTE']), "
        "'T_PDIAGVS' in t.field_names)\" " +
            data + "bcpoc.dbf 2>&1",
        &status);
    EXPECT_EQ(status, 0) << count;
    // The last value must be True, meaning the replaced table has the T_PDIAGVS field.
    EXPECT_EQ(count.substr(count.rfind(' ') + 1), "True\n") << count;
    // The first value, the record count dbfread read, must not be zero.
    EXPECT_NE(count.substr(0, count.find(' ')), "0") << count;
  }
  if (Env::Current()->FileExists("/usr/bin/index_dump")) {
    const std::string keys =
        testing::CommandOutput("/usr/bin/index_dump " + data + "bcpoc.mdx T_CLAIM 2>&1", &status);
    EXPECT_EQ(status, 0) << keys;
    // Newlines are counted on both sides: the index dump yields one line per key, and the dump
    // with `--deleted` yields one line per record, deleted ones included. Equal counts mean the
    // index holds a key for every record.
    size_t lines = 0;
    for (char c : keys) lines += c == '\n' ? 1 : 0;
    int dump_status = 0;
    const std::string dump = testing::CommandOutput(
        std::string(DBFTOOL) + " dump --deleted " + data + "bcpoc.dbf", &dump_status);
    size_t records = 0;
    for (char c : dump) records += c == '\n' ? 1 : 0;
    EXPECT_EQ(lines, records) << keys;
  }
}

TEST(UpdateToolTest, DryRunSaysAnInterruptedRunIsPutRightFirstAndChangesNothing) {
  testing::TempDir tmp;
  ASSERT_TRUE(Install(tmp, "2.45.0.300", 201, 5));
  const std::string backup = fixture::JobFoldersOf(tmp.path()).backup;
  std::filesystem::create_directories(backup);
  // A journal holding only its header line is enough for the dry run to report an interrupted run.
  const std::string journal = JoinPath(backup, "dbup-run.jnl");
  ASSERT_TRUE(WriteStringToFile(journal, "DBUP RUN JOURNAL 1\n").ok());
  std::map<std::string, std::string> before, after;
  Collect(tmp.path(), &before);

  int status = -1;
  const std::string out = testing::CommandOutput(
      std::string(DBUP_TOOL) + " update --registry " + tmp.Path("registry.reg") + " --dry-run 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("an interrupted update left " + journal +
                     ": the next update or reindex first puts back the tables it lists"),
            std::string::npos)
      << out;
  // The steps are still listed after the journal notice.
  EXPECT_NE(out.find("Update0201  bsclaim"), std::string::npos) << out;
  Collect(tmp.path(), &after);
  // The dry run neither replays nor removes the journal; the journal is part of the snapshot and
  // must be unchanged.
  EXPECT_EQ(after, before);
}

// The steps whose run translates values say so, and which routine.
TEST(UpdateToolTest, DryRunMarksTheStepsThatTranslate) {
  testing::TempDir tmp;
  ASSERT_TRUE(Install(tmp, "1.74.0.100", 121, 10));
  int status = -1;
  const std::string out = testing::CommandOutput(
      std::string(DBUP_TOOL) + " update --registry " + tmp.Path("registry.reg") + " --dry-run 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
  // Returns the output line that starts at the first occurrence of `step`, or an empty string when
  // the step is not mentioned.
  auto line = [&](const char* step) {
    const size_t at = out.find(step);
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
  };
  // Only the text from the last "needed" to the end of the line is compared, so the status column
  // is checked whatever table names come before it.
  EXPECT_EQ(line("Update0121").substr(line("Update0121").rfind("needed")),
            "needed, translation Translate0121");
  EXPECT_EQ(line("Update0153").substr(line("Update0153").rfind("needed")),
            "needed, translation Translate0153");
  EXPECT_EQ(line("Update0127").substr(line("Update0127").rfind("needed")), "needed");
  EXPECT_EQ(line("Update0203").substr(line("Update0203").rfind("needed")), "needed");
}

// A failure prints the library's text; with --verbose also the file
// operation behind it and the system's reason; every run leaves an entry in
// the run log of the backup folder; --progress ends with the totals and a
// line that says how the run ended.
TEST(UpdateToolTest, AFailureNamesItsFileAndCauseInVerboseOutputAndTheLog) {
  testing::TempDir tmp;
  ASSERT_TRUE(Install(tmp, "2.49.0.100", 202, 4));
  // The run log lives in the backup folder, whose path SetWorkFolders derives from the install
  // folder.
  const fixture::InstallationDirs dirs = fixture::DirsOf(tmp.path());
  WorkingDirectories work;
  work.install = dirs.install;
  SetWorkFolders(&work);
  const std::string log = work.backup + kRunLogFileName;
  // Update0202 replaces isec; Update0203 then finds no clone index for
  // bcpoc, so isec is put back.
  const std::string clone_index = CloneFolderPath(dirs.server, "updt0073") + "bcpoc.mdx";
  ASSERT_TRUE(Env::Current()->DeleteFile(clone_index).ok());
  const std::string message = "Update0203- Unable to copy clone table files.";
  const std::string cause = "bcpoc.mdx: No such file or directory";

  const std::string dbup = std::string(DBUP_TOOL) + " update --registry " +
                           tmp.Path("registry.reg") + " --version 2.49.0.100";
  int status = 0;
  // Without flags, a failure prints exactly the library's message and one newline, and the exit
  // status is non-zero.
  EXPECT_EQ(testing::CommandOutput(dbup + " 2>&1", &status), message + "\n");
  EXPECT_NE(status, 0);
  std::string logged;
  ASSERT_TRUE(ReadFileToString(log, &logged).ok());
  EXPECT_NE(logged.find("UpdateDatabaseStructures: FAILED"), std::string::npos) << logged;
  EXPECT_NE(logged.find("  host version 2.49.0.100, chain from level 202\n"), std::string::npos)
      << logged;
  EXPECT_TRUE(
      std::regex_search(logged, std::regex("\n  Update0202         5 records .* s  isec\n")))
      << logged;
  EXPECT_NE(logged.find("  failure: " + message + "\n"), std::string::npos) << logged;
  // The cause names the failed operation and the clone file's full path, and the system's reason
  // follows on a later line.
  EXPECT_NE(logged.find("  cause: Not found: copy " + clone_index), std::string::npos) << logged;
  EXPECT_NE(logged.find(cause + "\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find("Rolled back: every replaced table is as before."), std::string::npos)
      << logged;

  const std::string verbose = testing::CommandOutput(dbup + " --verbose 2>&1", &status);
  EXPECT_NE(status, 0);
  // `rfind(x, 0) == 0` tests that the output begins with `x`: the message, then the indented cause
  // on the next line.
  EXPECT_EQ(verbose.rfind(message + "\n  Not found: copy " + clone_index, 0), 0u) << verbose;
  EXPECT_NE(verbose.find(cause + "\n"), std::string::npos) << verbose;

  // Each failed run rolls back completely, so this third run meets the same installation and fails
  // the same way.
  const std::string progress = testing::CommandOutput(dbup + " --progress 2>&1", &status);
  EXPECT_NE(status, 0);
  // Progress lines come before the failure, so the replaced isec line is the first line of the
  // output.
  EXPECT_EQ(progress.rfind("Update0202         5 records ", 0), 0u) << progress;
  EXPECT_NE(progress.find("\nsteps run: 2, tables replaced: 1, records copied: "),
            std::string::npos)
      << progress;
  EXPECT_NE(progress.find("\n" + message + "\nStopped: " + message +
                          " Rolled back: every replaced table is as before.\n"),
            std::string::npos)
      << progress;
  // One entry per run, appended.
  ASSERT_TRUE(ReadFileToString(log, &logged).ok());
  // There are three runs (plain, verbose and progress); three entries show the log is appended to,
  // not rewritten.
  size_t entries = 0;
  for (size_t at = logged.find("UpdateDatabaseStructures: "); at != std::string::npos;
       at = logged.find("UpdateDatabaseStructures: ", at + 1)) {
    ++entries;
  }
  EXPECT_EQ(entries, 3u) << logged;
}

// An installation at 2.16.0.100, whose chain starts at 177 and replaces
// submit, bcclaim (data folder and archub92) and bsclaim with its memo file
// (data folder and arch1500); patient is left alone.
std::string Install216(const testing::TempDir& tmp) {
  // EXPECT_TRUE is used here because ASSERT_TRUE cannot be used in a function that returns a
  // value. Passing one archive per family keeps the layout the comment above relies on.
  EXPECT_TRUE(Install(tmp, "2.16.0.100", 177, 8, 1));
  return fixture::DirsOf(tmp.path()).data;
}

// Adds `change` to the record count in a table's header; the count before.
uint32_t ChangeCount(const std::string& dbf, int change) {
  // Bytes 4 to 7 of a dBASE header hold the record count, least significant byte first. The sum
  // wraps modulo 2^32, so a header count of 8 with `change` -1 becomes 7. A file shorter than 8
  // bytes is left as is, and 0 is returned.
  std::string bytes;
  EXPECT_TRUE(ReadFileToString(dbf, &bytes).ok()) << dbf;
  if (bytes.size() < 8) return 0;
  uint32_t count = 0;
  for (int i = 0; i < 4; ++i) count |= uint32_t{static_cast<uint8_t>(bytes[4 + i])} << (8 * i);
  const uint32_t changed = count + static_cast<uint32_t>(change);
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(changed >> (8 * i));
  EXPECT_TRUE(WriteStringToFile(dbf, bytes).ok());
  return count;
}

// Replaces only the first occurrence, and `from` must occur in `text`.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

TEST(UpdateToolTest, ATableWhoseFileAndHeaderDisagreeStopsTheUpdateUntouched) {
  const std::string advice =
      "\r\nPerform a reindex of all database files in the File Maintenance module before "
      "attempting this update again.";
  struct Case {
    const char* what;
    const char* table;  // below the data folder, '/' for the separator
    int change;         // added to the header's count
    const char* message;
  };
  const Case cases[] = {
      // An append cut off before it wrote the count: the update used to
      // succeed and leave the uncounted records behind.
      {"one record the header does not count", "submit.dbf", -1,
       "Table file PATH holds N complete records, but its header counts M."},
      {"two, in a professional claim archive", "arch1500/ARC2019/bsclaim.dbf", -2,
       "Table file PATH holds N complete records, but its header counts M."},
      {"two counted records missing, in an institutional archive", "archub92/ARC2019/bcclaim.dbf",
       2, "Table file PATH is shorter than the M records its header counts (it holds N)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir tmp;
    const std::string data = Install216(tmp);
    std::string dbf = data + c.table;
    // Table paths in the cases use '/', which is turned into the platform's separator.
    for (char& ch : dbf) ch = ch == '/' ? kPathSeparator : ch;
    // Only the header changes, so the file still holds `held` records. For example, a header of 8
    // changed by -1 expects "holds 8 complete records, but its header counts 7". A change of +2 on
    // 8 expects "shorter than the 10 records its header counts (it holds 8)".
    const uint32_t held = ChangeCount(dbf, c.change);
    std::string expected = Replace(c.message, "PATH", dbf);
    expected = Replace(expected, "N", std::to_string(held));
    expected = Replace(expected, "M", std::to_string(held + c.change));
    std::map<std::string, std::string> before, after;
    Collect(data, &before);

    int status = -1;
    const std::string out = testing::CommandOutput(
        std::string(DBUP_TOOL) + " update --registry " + tmp.Path("registry.reg") + " 2>&1",
        &status);
    EXPECT_NE(status, 0);
    // The check's message is followed by the CRLF-led reindex advice and one newline, and nothing
    // else is printed.
    EXPECT_EQ(out, expected + advice + "\n");
    Collect(data, &after);
    // The check runs before any table is replaced, so nothing under the data folder changes.
    EXPECT_EQ(after, before);
  }
}

TEST(UpdateToolTest, AMissingMemoFileStopsTheUpdateUntouched) {
  testing::TempDir tmp;
  const std::string data = Install216(tmp);
  const std::string archive = data + "arch1500" + kPathSeparator + "ARC2019" + kPathSeparator;
  ASSERT_TRUE(Env::Current()->DeleteFile(archive + "bsclaim.dbt").ok());
  std::map<std::string, std::string> before, after;
  Collect(data, &before);
  int status = -1;
  const std::string out = testing::CommandOutput(
      std::string(DBUP_TOOL) + " update --registry " + tmp.Path("registry.reg") + " 2>&1", &status);
  EXPECT_NE(status, 0);
  // The two parts of the message are joined by CRLF; the second names the table whose memo file is
  // gone.
  EXPECT_EQ(out, "Unable to locate memo file: " + archive +
                     "bsclaim.dbt\r\nThe memo texts of table " + archive +
                     "bsclaim.dbf cannot be carried over without it.\n");
  Collect(data, &after);
  EXPECT_EQ(after, before);
}

TEST(UpdateToolTest, TablesTheChainLeavesAloneAreNotChecked) {
  testing::TempDir tmp;
  const std::string data = Install216(tmp);
  // patient is not among the tables this chain replaces, so its wrong header count must not stop
  // the update.
  ChangeCount(data + "patient.dbf", -1);  // for the reindex to mend, not the update
  int status = -1;
  const std::string out = testing::CommandOutput(
      std::string(DBUP_TOOL) + " update --registry " + tmp.Path("registry.reg") + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
}

}  // namespace
}  // namespace dbup
