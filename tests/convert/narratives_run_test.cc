// Update0165 and Update0167 over generated installations with claim
// archives: every folder converted, every kind of row and narrative reached,
// every table readable by other programs (memo text by python's dbfread,
// index keys by Perl's XBase::Index); and a failure of either translation
// puts the data folder and every archive back byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../archives/archive_support.h"
#include "platform/env.h"
#include "support/command.h"
#include "translation_tables.h"
#include "update/chain.h"
#include "update/step_folders.h"

namespace dbup::update {
namespace {

using convert::testing::ArmedFault;
using convert::testing::ExpectSoundForOtherReaders;
using convert::testing::FaultyFile;
using convert::testing::ReadRows;

constexpr const char* kSystemPython = "/usr/bin/python3";

size_t Count(const std::vector<std::string>& rows, const std::string& part) {
  size_t n = 0;
  for (const std::string& row : rows) n += row.find(part) != std::string::npos ? 1 : 0;
  return n;
}

// The memo fields of every live record as python's dbfread reads them, as
// "text|text|..." rows; empty when dbfread is not installed.
std::vector<std::string> DbfreadMemos(const std::string& dbf,
                                      const std::vector<std::string>& fields, bool* available) {
  std::vector<std::string> rows;
  *available =
      Env::Current()->FileExists(kSystemPython) &&
      std::system((std::string(kSystemPython) + " -c 'import dbfread' 2>/dev/null").c_str()) == 0;
  if (!*available) return rows;
  std::string names;
  for (const std::string& f : fields) names += (names.empty() ? "'" : ",'") + f + "'";
  const std::string script =
      "import dbfread,json,sys\n"
      "t=dbfread.DBF(sys.argv[1],encoding='latin-1',char_decode_errors='strict')\n"
      "for r in t: print(json.dumps([r[f] or '' for f in [" +
      names + "]]))\n";
  int status = -1;
  const std::string out = dbup::testing::CommandOutput(
      std::string(kSystemPython) + " -c \"" + script + "\" '" + dbf + "'", &status);
  EXPECT_EQ(status, 0) << out;
  if (status != 0) return rows;
  size_t start = 0;
  while (start < out.size()) {
    const size_t end = out.find('\n', start);
    const nlohmann::json texts = nlohmann::json::parse(out.substr(start, end - start));
    std::string row;
    for (size_t i = 0; i < texts.size(); ++i)
      row += (i > 0 ? "|" : "") + texts[i].get<std::string>();
    rows.push_back(row);
    start = end == std::string::npos ? out.size() : end + 1;
  }
  return rows;
}

class NarrativesRunTest : public ArchiveTest {
 protected:
  std::vector<std::string> Rows(const std::string& folder, const char* table,
                                const std::vector<std::string>& fields) {
    return ReadRows(Data(folder + table + ".dbf"), fields);
  }
};

TEST_F(NarrativesRunTest, EveryFolderIsConvertedAndEveryKindOfRowIsWritten) {
  Install(165);
  const std::vector<DirectoryEntry> folders = BuildDirectoryList(ctx_, *FindStep(167));
  ASSERT_GE(folders.size(), 3u);
  ASSERT_TRUE(RunRows({FindStep(165), FindStep(166), FindStep(167)})) << ctx_.error_text;

  const std::vector<std::string> memo_fields = {"A_TRIPDSC", "A_STRCDSC", "A_CHIRDSC"};
  for (const DirectoryEntry& entry : folders) {
    SCOPED_TRACE(entry.folder);
    for (const char* table : {"bsattach", "bsclaim", "bsrecnm", "bsrecrn", "bsrecid"}) {
      SCOPED_TRACE(table);
      ExpectSoundForOtherReaders(Data(entry.folder + table + ".dbf"));
    }
    // Another reader finds the same narratives in the memo file.
    const std::string attach = Data(entry.folder + "bsattach.dbf");
    bool dbfread = false;
    const std::vector<std::string> theirs = DbfreadMemos(attach, memo_fields, &dbfread);
    if (dbfread) {
      EXPECT_EQ(theirs, ReadRows(attach, memo_fields));
    }
  }

  // The data folder's narratives: every shape of the old text, cleaned.
  const std::vector<std::string> narratives = Rows("", "bsattach", memo_fields);
  const std::string kinds[] = {
      "first line second line|leading pair|trailing pair",
      "two  breaks and a tab|lone feed|caf   ber",
      "trip only||",
      "|" + std::string(81, 'S') + "|",
      "narrative line 49 narrative line 50||",
  };
  for (const std::string& kind : kinds) EXPECT_GT(Count(narratives, kind), 0u) << kind;
  // Text after a fiftieth line is kept; the claim whose line has a second
  // old record has two new records, and both get the first one's texts.
  EXPECT_GE(Count(narratives, "||narrative line 1 narrative line 2"), 2u);
  EXPECT_GE(Count(narratives, "narrative line 59 narrative line 60"), 2u);
  EXPECT_EQ(Count(narratives, "second record of the line"), 0u);
  // Old records empty after cleaning, and deleted ones, leave theirs empty.
  EXPECT_GT(Count(narratives, "||"), 0u);

  const std::vector<std::string> names =
      Rows("", "bsrecnm", {"NM_TYPE", "NM_QUAL", "NM_ENTCD", "NM_FNAME"});
  EXPECT_GT(Count(names, "REFC|DN|1|"), 0u);
  EXPECT_GT(Count(names, "REFC|DN|2|"), 0u);
  // The first twelve claims reach these codes (see the fixture's values).
  const std::vector<std::string> segments =
      Rows("", "bsrecrn", {"RE_TYPE", "RE_SEQC", "RE_SEGID", "RE_PWRTC", "RE_PWATC"});
  for (const char* kind : {"PWC|1|PWK|B2|BM", "PWC|1|PWK|EB|FX", "PWC|1|PWK|DG|AA",
                           "PWC|1|PWK|OB|EL", "PWC|1|PWK|77|EL", "PWC|1|PWK|PZ|AA"}) {
    EXPECT_GT(Count(segments, kind), 0u) << kind;
  }
  // Claim 100004 had its paperwork already; 100011 one with another control
  // number, and gets a second row.
  const std::vector<std::string> claims = Rows("", "bsrecrn", {"RE_CLAIM", "RE_TYPE"});
  EXPECT_EQ(Count(claims, "100004|PWC"), 1u);
  EXPECT_EQ(Count(claims, "100011|PWC"), 2u);
  const std::vector<std::string> ids = Rows("", "bsrecid", {"ID_TYPE", "ID_SEQB", "ID_IDTP"});
  for (const char* kind : {"FACC|0|LU", "MSCP|1|1J", "MSCP|2|1J", "MSCP|3|1J"}) {
    EXPECT_GT(Count(ids, kind), 0u) << kind;
  }
}

TEST_F(NarrativesRunTest, AFailedTranslationPutsEveryFolderBackExactly) {
  struct Case {
    const char* what;
    int step;          // the step whose translation the fault meets
    const char* file;  // in the update (or, for bsclaim, the backup) folder of an archive
    FaultyFile::Fault fault;
    const char* message;
  };
  const Case kCases[] = {
      {"an attachment that cannot be locked", 165, "bsattach.dbf", FaultyFile::kNoWriteOpen,
       "Update0165- Unable to translate special field values."},
      {"an attachment index that cannot be rebuilt", 165, "bsattach.mdx", FaultyFile::kNoWrites,
       "Update0165- Unable to translate special field values."},
      {"an identifier index that cannot be rebuilt", 167, "bsrecid.mdx", FaultyFile::kNoWrites,
       "Update0167- Unable to translate special field values."},
      {"an old claim table that cannot be opened", 167, "bsclaim.dbf", FaultyFile::kNoReads,
       "Update0167- Unable to translate special field values."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Install(165);
    const std::vector<DirectoryEntry> folders = BuildDirectoryList(ctx_, *FindStep(167));
    ASSERT_GE(folders.size(), 3u);
    // The fault meets the last folder: the others are converted by then.
    const std::string archive = folders.back().folder;
    const Snapshot before = Take(ctx_.dirs.data);
    StepRow steps[] = {*FindStep(165), *FindStep(166), *FindStep(167)};
    StepRow& armed = steps[c.step == 165 ? 0 : 2];
    FaultyFile env("", c.fault);
    const std::string& base = c.fault == FaultyFile::kNoReads ? ctx_.dirs.backup : ctx_.dirs.update;
    ArmedFault() = {&env, base + archive + c.file, armed.translate};
    armed.translate = convert::testing::ArmedTranslation;
    {
      ScopedEnv scoped(&env);
      EXPECT_FALSE(RunRows({&steps[0], &steps[1], &steps[2]}));
    }
    EXPECT_EQ(ctx_.error_text, c.message);
    ExpectSameFiles(before, Take(ctx_.dirs.data));
  }
}

}  // namespace
}  // namespace dbup::update
