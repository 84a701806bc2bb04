// Update0168 and Update0169 over generated installations with claim
// archives: every folder converted, every row kind of both translations
// reached, every table readable by other programs; and a failure of either
// translation puts the data folder and every archive back byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../archives/archive_support.h"
#include "convert/translation.h"
#include "installation.h"
#include "job/job_context.h"
#include "platform/env.h"
#include "platform/path.h"
#include "translation_tables.h"
#include "update/chain.h"
#include "update/step_folders.h"

namespace dbup::update {
namespace {

using convert::testing::ArmedFault;
using convert::testing::FaultyFile;
using convert::testing::ReadRows;

// Every claim's third payer in the folder's bscpayer loses its sequence and
// gets an authorization, which no payer sequence number can then be given
// (on a claim whose authorizations are not there already).
void AuthorizeAPayerWithoutSequence(const std::string& folder) {
  JobContext ctx;
  SessionScope session(ctx);
  Data4* d = d4open(ctx.session, (folder + "bscpayer.dbf").c_str());
  ASSERT_NE(d, nullptr);
  Index4* index = i4open(d, (folder + "bscpayer.mdx").c_str());
  ASSERT_NE(index, nullptr);
  Field4* sequence = d4field(d, "CP_PAYSEQ");
  int changed = 0;
  for (int rc = d4top(d); rc == r4success; rc = d4skip(d, 1)) {
    if (d4deleted(d) || std::string(f4str(sequence)) != "03") continue;
    f4assign(sequence, "");
    f4assign(d4field(d, "CP_PRIAUT"), "AUTH");
    ASSERT_EQ(d4writeLow(d, d4recNoLow(d), 0, 1), 0);
    ++changed;
  }
  EXPECT_GT(changed, 0);
  i4close(index);
  d4close(d);
}

class PayerLineRunTest : public ArchiveTest {
 protected:
  // An installation at level 168 whose backup folders hold bsclaim as
  // Update0167 left it there, with the referring provider's name: what the
  // chain from an earlier level has when it reaches Update0168.
  void InstallAt168() {
    Install(168);
    fixture::InstallOptions o;
    o.root = at167_.path();
    o.version = "2.49.0.100";
    o.level = 167;
    o.claims = 12;
    o.archives_per_family = 2;
    ASSERT_TRUE(fixture::WriteInstallation(o).ok());
    for (const DirectoryEntry& entry : BuildDirectoryList(ctx_, *FindStep(168))) {
      ASSERT_TRUE(CreateDirectoryPath(ctx_.dirs.backup + entry.folder));
      for (const char* ext : {".dbf", ".dbt", ".mdx"}) {
        const std::string from =
            fixture::DirsOf(at167_.path()).data + entry.folder + "bsclaim" + ext;
        ASSERT_TRUE(
            Env::Current()->CopyFile(from, ctx_.dirs.backup + entry.folder + "bsclaim" + ext).ok())
            << from;
      }
    }
  }

  // The rows of a table of a data folder, as ReadRows gives them.
  std::vector<std::string> Rows(const std::string& folder, const char* table,
                                const std::vector<std::string>& fields) {
    return ReadRows(Data(folder + table + ".dbf"), fields);
  }

  ::dbup::testing::TempDir at167_;
};

size_t Count(const std::vector<std::string>& rows, const std::string& part) {
  size_t n = 0;
  for (const std::string& row : rows) n += row.find(part) != std::string::npos ? 1 : 0;
  return n;
}

TEST_F(PayerLineRunTest, EveryFolderIsConvertedAndEveryKindOfRowIsWritten) {
  InstallAt168();
  const std::vector<DirectoryEntry> folders = BuildDirectoryList(ctx_, *FindStep(168));
  ASSERT_GE(folders.size(), 3u);
  std::map<std::string, std::vector<nlohmann::json>> before;
  for (const DirectoryEntry& entry : folders) {
    for (const char* table : {"bscpayer", "bslinesa"})
      before[entry.folder + table] = DumpLive(Data(entry.folder + table + ".dbf"));
  }

  ASSERT_TRUE(RunUpdateChain(ctx_, 168)) << ctx_.error_text;

  for (const DirectoryEntry& entry : folders) {
    SCOPED_TRACE(entry.folder);
    for (const char* table : {"bscpayer", "bslinesa"}) {
      std::vector<nlohmann::json> after = DumpLive(Data(entry.folder + table + ".dbf"));
      // The insurance type is the one value the translation changes.
      for (auto* records : {&before[entry.folder + table], &after}) {
        for (nlohmann::json& record : *records) record.erase("CP_INSTYP");
      }
      ExpectSameRecords(before[entry.folder + table], after, table);
    }
    for (const char* table : {"bscpayer", "bslinesa", "bsrecid", "bsrecnm", "bsrecrn", "bscob"}) {
      SCOPED_TRACE(table);
      convert::testing::ExpectSoundForOtherReaders(Data(entry.folder + table + ".dbf"));
    }
  }

  // The data folder's rows, keyed "claim|type|..." as the translations
  // write them: every kind is there (the fixture's values reach them all).
  const std::vector<std::string> ids =
      Rows("", "bsrecid", {"ID_TYPE", "ID_SEQB", "ID_SEQC", "ID_IDTP"});
  EXPECT_GT(Count(ids, "MSCP|1|1|G1"), 0u);
  EXPECT_GT(Count(ids, "MSCP|1|2|9F"), 0u);
  EXPECT_GT(Count(ids, "MSCP|2|3|"), 0u);
  EXPECT_GT(Count(ids, "MSCL|1|2|"), 0u);
  EXPECT_GT(Count(ids, "MSCL|2|1|F8"), 0u);
  const std::vector<std::string> cob =
      Rows("", "bscob", {"CO_TYPE", "CO_LNSEQB", "CO_GRPCD", "CO_RSNCD", "CO_AMTCD"});
  for (const char* kind : {"MP|0|||B6", "MP|0|||D", "MS|0|||B6", "CP|0|PR|1|", "CS|0|PR|2|",
                           "CL|1|PR|1|", "CL|1|PR|2|"}) {
    EXPECT_GT(Count(cob, kind), 0u) << kind;
  }
  const std::vector<std::string> names =
      Rows("", "bsrecnm", {"NM_TYPE", "NM_ENTCD", "NM_QUAL", "NM_FNAME", "NM_MI"});
  for (const char* kind : {"PSSL|1|QB|JOHN|A", "PSSL|1|QB|JOHN|", "PSSL|2|QB||", "ORDL|1|DK|ANNA|K",
                           "REFL|2|DN||", "SUPL|1|DQ|ANNA|K", "PSSL|1|QB|MARIA|E"}) {
    EXPECT_GT(Count(names, kind), 0u) << kind;
  }
  const std::vector<std::string> narratives =
      Rows("", "bsrecrn", {"RE_TYPE", "RE_SEQC", "RE_SEGID", "RE_NTTYP", "RE_NRTVA"});
  for (const char* kind : {"NKL|50|NTE|ADD|LINE 50", "NKL|1|K3|K3|", "NTE|ADD|", "|SECOND LINE",
                           "|TABBED TEXT  WITH A HIGH CHARACTER", "|LONELINE FEED", "|N"}) {
    EXPECT_GT(Count(narratives, kind), 0u) << kind;
  }
  // The text after a narrative's fiftieth line is kept.
  EXPECT_GT(Count(narratives, "NKL|6|NTE|PMT|ORE 52 MORE 53") +
                Count(narratives, "NKL|6|NTE|ADD|ORE 52 MORE 53") +
                Count(narratives, "NKL|6|K3|K3|ORE 52 MORE 53"),
            0u);

  // Where the common field copy brought a row over, the translation adds
  // no second one of its kind: a claim's authorizations, an amount (the
  // fixture's are equal to the payer's), a line's deductible.
  std::map<std::string, int> authorizations;
  std::vector<std::string> brought_over;
  for (const std::string& row : Rows("", "bsrecid", {"ID_CLAIM", "ID_TYPE", "ID_ID"})) {
    const std::string claim = row.substr(0, row.find('|'));
    if (row.find("|MSCP|") != std::string::npos) ++authorizations[claim];
    if (row.find("|OLDAUTH") != std::string::npos) brought_over.push_back(claim);
  }
  ASSERT_FALSE(brought_over.empty());
  for (const std::string& claim : brought_over) EXPECT_EQ(authorizations[claim], 1) << claim;
  std::map<std::string, int> amounts;
  for (const std::string& row : Rows(
           "", "bscob", {"CO_CLAIM", "CO_TYPE", "CO_LNSEQA", "CO_GRPCD", "CO_RSNCD", "CO_AMTCD"})) {
    ++amounts[row];
  }
  for (const auto& [row, n] : amounts) EXPECT_EQ(n, 1) << row;
  std::map<std::string, int> kinds;
  for (const std::string& row : Rows("", "bsrecnm", {"NM_CLAIM", "NM_TYPE", "NM_SEQB"}))
    ++kinds[row];
  for (const std::string& row : Rows("", "bsrecrn", {"RE_CLAIM", "RE_TYPE", "RE_SEQB", "RE_SEQC"}))
    ++kinds[row];
  for (const auto& [row, n] : kinds) EXPECT_EQ(n, 1) << row;
}

TEST_F(PayerLineRunTest, AFailedTranslationPutsEveryFolderBackExactly) {
  struct Case {
    const char* what;
    int step;          // the step whose translation the fault meets
    const char* file;  // in the update folder of the data folder
    FaultyFile::Fault fault;
    const char* message;
  };
  const Case kCases[] = {
      {"a payer row that cannot be locked", 168, "bscpayer.dbf", FaultyFile::kNoWriteOpen,
       "Update0168- Unable to translate special field values."},
      {"an index that cannot be rebuilt", 168, "bsrecid.mdx", FaultyFile::kNoWrites,
       "Update0168- Unable to translate special field values."},
      {"a narrative index that cannot be rebuilt", 169, "bsrecrn.mdx", FaultyFile::kNoWrites,
       "Update0169- Unable to translate special field values."},
      {"an old claim table missing", 168, nullptr, FaultyFile::kNoWrites,
       "Update0168- Unable to translate special field values."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    InstallAt168();
    const std::vector<DirectoryEntry> folders = BuildDirectoryList(ctx_, *FindStep(168));
    ASSERT_GE(folders.size(), 3u);
    const std::string archive = c.file == nullptr ? folders[2].folder : "";
    if (c.file == nullptr) {
      for (const char* ext : {".dbf", ".dbt", ".mdx"})
        Env::Current()->DeleteFile(ctx_.dirs.backup + archive + "bsclaim" + ext);
    }
    const Snapshot before = Take(ctx_.dirs.data);
    StepRow steps[] = {*FindStep(168), *FindStep(169)};
    StepRow& armed = steps[c.step == 168 ? 0 : 1];
    FaultyFile env("", c.fault);
    ArmedFault() = {&env, c.file == nullptr ? "" : ctx_.dirs.update + archive + c.file,
                    armed.translate};
    armed.translate = convert::testing::ArmedTranslation;
    {
      ScopedEnv scoped(&env);
      // Update0169 fails after Update0168 succeeded: both are put back.
      EXPECT_FALSE(RunRows(c.step == 168 ? std::vector<const StepRow*>{&steps[0]}
                                         : std::vector<const StepRow*>{&steps[0], &steps[1]}));
    }
    EXPECT_EQ(ctx_.error_text, c.message);
    ExpectSameFiles(before, Take(ctx_.dirs.data));
  }
}

TEST_F(PayerLineRunTest, AnAuthorizationOnAPayerWithoutSequenceIsAnUnexpectedException) {
  InstallAt168();
  const std::string archive = BuildDirectoryList(ctx_, *FindStep(168))[1].folder;
  AuthorizeAPayerWithoutSequence(Data(archive));
  const Snapshot before = Take(ctx_.dirs.data);
  EXPECT_FALSE(RunUpdateChain(ctx_, 168));
  EXPECT_EQ(ctx_.error_text, "Update0168- Unexpected exception.");
  ExpectSameFiles(before, Take(ctx_.dirs.data));
}

#ifdef DBUP_TOOL
// Through the installer's road: dbup update from the host's version, the
// chain from level 165 on. A translation that fails in an archive leaves the
// data folder and every archive as they were.
TEST(PayerLineToolTest, AFailedTranslationThroughDbupUpdateChangesNoFile) {
  struct Case {
    const char* what;
    std::function<void(const std::string& archive)> damage;
    const char* message;
  };
  const fixture::StructureHistory& history = fixture::StructureHistory::Host();
  const Case kCases[] = {
      {"an authorization on a payer without a sequence", AuthorizeAPayerWithoutSequence,
       "Update0168- Unexpected exception."},
      {"service lines without their narrative",
       [&](const std::string& archive) {
         fixture::TableStructure lines;
         ASSERT_TRUE(history.AtLevel(*history.Find("bslinesa"), 165, &lines));
         for (const char* ext : {".dbf", ".dbt", ".mdx"}) {
           Env::Current()->DeleteFile(archive + "bslinesa" + ext);
         }
         ASSERT_TRUE(fixture::WriteTable(archive, convert::testing::Without(lines, "LA_NRTV"),
                                         {"bs", 2}, 3, 900, 1)
                         .ok());
       },
       "Update0169- Unable to translate special field values."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ::dbup::testing::TempDir tmp;
    fixture::InstallOptions o;
    o.root = tmp.path();
    o.version = "2.11.0.100";  // structure level 165
    o.level = 165;
    o.claims = 24;
    o.archives_per_family = 2;
    ASSERT_TRUE(fixture::WriteInstallation(o).ok());
    const std::string data = fixture::DirsOf(tmp.path()).data;
    std::vector<std::string> archives;
    ASSERT_TRUE(Env::Current()
                    ->ListDirectory(data + "arch1500", ListFilter::kDirectoriesOnly, &archives)
                    .ok());
    ASSERT_FALSE(archives.empty());
    c.damage(JoinPath(JoinPath(data, "arch1500"), archives.back()) + kPathSeparator);
    const Snapshot before = Take(data);
    int status = 0;
    const std::string out = RunCommand(
        std::string(DBUP_TOOL) + " update --registry '" + tmp.Path("registry.reg") + "'", &status);
    EXPECT_NE(status, 0);
    EXPECT_EQ(out, std::string(c.message) + "\n");
    ExpectSameFiles(before, Take(data));
  }
}
#endif

}  // namespace
}  // namespace dbup::update
