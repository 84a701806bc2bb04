// The patient, provider, submitter and claim code translations inside whole
// update runs over generated installations with claim archives: every table
// they write is sound, and a translation that cannot run puts every folder
// back byte for byte.
#include <gtest/gtest.h>

#include "../archives/archive_support.h"
#include "index_writer.h"
#include "platform/env.h"
#include "platform/path.h"
#include "translation_tables.h"
#include "update/chain.h"
#include "update/step_folders.h"
#include "update/table_step.h"

namespace dbup::update {
namespace {

using convert::testing::Without;
using ValuesRunTest = ArchiveTest;

TEST_F(ValuesRunTest, FromLevel120EveryTranslatedTableIsSound) {
  Install(120);
  std::vector<const StepRow*> rows;
  for (const StepRow& row : Catalogue()) {
    if (row.number >= 121 && row.number <= 164) rows.push_back(&row);
  }
  ASSERT_TRUE(RunRows(rows)) << ctx_.error_text;
  std::vector<std::string> tables = {"patient.dbf", "bcprov.dbf", "submit.dbf"};
  for (const DirectoryEntry& entry : BuildDirectoryList(ctx_, *FindStep(153))) {
    tables.push_back(entry.folder + "bcccodes.dbf");
    tables.push_back(entry.folder + "bcclaim.dbf");
  }
  ASSERT_EQ(tables.size(), 3u + 2 * 3);  // the data folder and two archives
  for (const std::string& table : tables) {
    SCOPED_TRACE(table);
    int status = 0;
    const std::string findings = Dbftool("check '" + Data(table) + "'", &status);
    EXPECT_EQ(status, 0) << findings;
  }
  const Snapshot after = Take(ctx_.dirs.data);
  ASSERT_TRUE(RunRows(rows)) << ctx_.error_text;
  ExpectSameFiles(after, Take(ctx_.dirs.data));
}

TEST_F(ValuesRunTest, ATranslationThatCannotRunRestoresEveryFolder) {
  struct Case {
    int level;
    int step;            // whose clone table is broken
    const char* table;   // the clone table
    const char* broken;  // the field or tag it lacks
  };
  const Case kCases[] = {
      {121, 121, "patient", "PT_CBSA"},    {147, 147, "bcprov", "P_ANSITP2"},
      {153, 153, "bcccodes", "CD_AMOUNT"}, {153, 153, "bcccodes", "BY_TYPESEQ"},
      {163, 163, "submit", "S_OUTPUT"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.table) + " without " + c.broken);
    Install(c.level);
    const Snapshot before = Take(ctx_.dirs.data);
    convert::testing::WriteRows(CloneFolderPath(ctx_, *FindStep(c.step)),
                                Without(convert::testing::Clone(c.table, c.step), c.broken), {});
    EXPECT_FALSE(RunUpdateChain(ctx_, c.level));
    EXPECT_EQ(ctx_.error_text, StepName(c.step) + "- Unable to translate special field values.");
    ExpectSameFiles(before, Take(ctx_.dirs.data));
  }
}

// The second archive's claims have lost their claim order: the data folder
// and the first archive are translated before the step fails.
TEST_F(ValuesRunTest, AClaimTableWithoutItsOrderFailsInTheLastArchive) {
  Install(153);
  const std::vector<DirectoryEntry> folders = BuildDirectoryList(ctx_, *FindStep(153));
  ASSERT_EQ(folders.size(), 3u);
  const fixture::TableStructure claims = convert::testing::Before("bcclaim", 153);
  ASSERT_TRUE(fixture::CreateProductionIndex(Data(folders[2].folder + "bcclaim.dbf"),
                                             Without(claims, "CLM_ALL").tags)
                  .ok());
  const Snapshot before = Take(ctx_.dirs.data);
  EXPECT_FALSE(RunUpdateChain(ctx_, 153));
  EXPECT_EQ(ctx_.error_text, "Update0153- Unable to translate special field values.");
  ExpectSameFiles(before, Take(ctx_.dirs.data));
}

}  // namespace
}  // namespace dbup::update
