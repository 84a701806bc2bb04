/*
 * Tests the run journal: a CRC-32 checksum over bytes and files, a line-based text encoding of
 * tables, and reading and writing that text in a backup folder. Each table in the journal carries
 * its pre-run copy kind, its swap state, and the size and checksum of each file. Most tests start
 * from the journal that TwoTables builds and then encode, decode, truncate or garble it. Decode
 * must accept exactly what Encode produces. It must report Corruption for text that is torn,
 * altered, has anything after the end line, or has a newer version.
 */
#include "update/run_journal.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/env.h"
#include "support/temp_dir.h"

namespace dbup::update {
namespace {

using testing::TempDir;

// Two tables that cover both copy kinds and both swap states. The second has a folder with a blank
// and a '%', which the encoding must escape, and a file whose size and checksum are both zero.
RunJournal TwoTables() {
  RunJournal journal;
  journal.tables().push_back(JournalTable{
      "", "submit", PreRunCopy::kBackup, true, {{".dbf", 1234, 0xcbf43926}, {".mdx", 4096, 1}}});
  journal.tables().push_back(JournalTable{
      "archub92/ARC 2019%/", "bcclaim", PreRunCopy::kOriginal, false, {{".dbf", 0, 0}}});
  return journal;
}

TEST(RunJournalTest, ChecksumIsTheCrc32OfZlib) {
  // 0xcbf43926 is the standard CRC-32 check value of the nine ASCII digits when the starting value
  // is zero.
  EXPECT_EQ(Crc32(0, "123456789", 9), 0xcbf43926u);
  // Passing the first call's result in as the starting value must give the same sum as one call
  // over all nine bytes.
  EXPECT_EQ(Crc32(Crc32(0, "1234", 4), "56789", 5), 0xcbf43926u);
  // Sixteen bytes at a time with a tail: the same sum from any split point.
  std::string long_text(100003, '\0');
  // The pattern (i*7+3) mod 251 repeats every 251 bytes, so it does not line up with 16-byte
  // blocks; for example, byte 1 is 10.
  for (size_t i = 0; i < long_text.size(); ++i) long_text[i] = static_cast<char>((i * 7 + 3) % 251);
  EXPECT_EQ(Crc32(0, long_text.data(), long_text.size()), 0xe1282231u);  // zlib's crc32
  // The splits fall below, at and above 16 and mid-buffer, so each half has a different leftover
  // tail.
  for (size_t split : {1u, 3u, 8u, 13u, 16u, 31u, 50001u}) {
    EXPECT_EQ(Crc32(Crc32(0, long_text.data(), split), long_text.data() + split,
                    long_text.size() - split),
              0xe1282231u)
        << "split at " << split;
  }
  TempDir dir;
  ASSERT_TRUE(WriteStringToFile(dir.Path("f"), "123456789").ok());
  uint64_t size = 0;
  uint32_t crc = 0;
  ASSERT_TRUE(FileChecksum(dir.Path("f"), &size, &crc).ok());
  EXPECT_EQ(size, 9u);
  EXPECT_EQ(crc, 0xcbf43926u);
  // A missing file reports NotFound rather than a zero size and checksum.
  EXPECT_TRUE(FileChecksum(dir.Path("none"), &size, &crc).IsNotFound());
}

TEST(RunJournalTest, PlainTextRecordsRoundTrip) {
  const std::string text = TwoTables().Encode();
  // Lines a support engineer can read; blanks and '%' in a folder escaped.
  EXPECT_EQ(text.substr(0, text.find("end ")),
            "DBUP RUN JOURNAL 1\n"
            "table name=submit folder= copy=backup swap=begun\n"
            "file ext=.dbf size=1234 crc=cbf43926\n"
            "file ext=.mdx size=4096 crc=00000001\n"
            "table name=bcclaim folder=archub92/ARC%202019%25/ copy=original swap=pending\n"
            "file ext=.dbf size=0 crc=00000000\n");
  // The end line holds the table count and a checksum. Only its fixed prefix is compared here, and
  // the checksum is proven by the decode below.
  EXPECT_EQ(text.substr(text.find("end ")).substr(0, 15), "end tables=2 cr");

  RunJournal back;
  ASSERT_TRUE(RunJournal::Decode(text, &back).ok());
  ASSERT_EQ(back.tables().size(), 2u);
  const JournalTable& archive = back.tables()[1];
  EXPECT_EQ(archive.folder, "archub92/ARC 2019%/");
  EXPECT_EQ(archive.name, "bcclaim");
  EXPECT_EQ(archive.copy, PreRunCopy::kOriginal);
  EXPECT_FALSE(archive.swap_begun);
  EXPECT_EQ(back.tables()[0].files[0].crc, 0xcbf43926u);
  EXPECT_EQ(back.tables()[0].files[1].size, 4096u);
  // Re-encoding the decoded journal must give back the same text, byte for byte.
  EXPECT_EQ(back.Encode(), text);
  // Find ignores case in both folder and name. The folder still has to match, so an empty folder
  // does not find the archived table.
  EXPECT_NE(back.Find("ARCHUB92/arc 2019%/", "BCCLAIM"), nullptr);
  EXPECT_EQ(back.Find("", "bcclaim"), nullptr);

  RunJournal empty;
  // An empty journal still encodes to text that decodes, with no tables.
  ASSERT_TRUE(RunJournal::Decode(empty.Encode(), &back).ok());
  EXPECT_TRUE(back.empty());
}

TEST(RunJournalTest, TornTruncatedOrGarbledJournalIsCorruption) {
  const std::string text = TwoTables().Encode();
  RunJournal journal;
  // Every cut a crash in the middle of a write could leave.
  for (size_t n = 0; n < text.size(); ++n) {
    // Every proper prefix, the empty one included, must fail. Only a complete end line with a
    // matching checksum counts as a finished write.
    EXPECT_TRUE(RunJournal::Decode(text.substr(0, n), &journal).IsCorruption()) << n;
  }
  // Every single changed byte, the checksum line's included.
  for (size_t i = 0; i < text.size(); ++i) {
    std::string garbled = text;
    // Flips the lowest bit of one byte at a time.
    garbled[i] = static_cast<char>(garbled[i] ^ 0x01);
    EXPECT_TRUE(RunJournal::Decode(garbled, &journal).IsCorruption()) << i;
  }
  // Text after the end line is refused even though the part under the checksum is intact.
  EXPECT_TRUE(RunJournal::Decode(text + "table name=x\n", &journal).IsCorruption());
  EXPECT_TRUE(RunJournal::Decode(std::string(40, '\0'), &journal).IsCorruption());
}

TEST(RunJournalTest, ANewerVersionIsRefusedEvenWithAGoodChecksum) {
  // The checksum below is correct for this body, so the refusal can only come from the version
  // number in the header.
  std::string body = "DBUP RUN JOURNAL 2\ntable name=submit\n";
  char crc[9];
  std::snprintf(crc, sizeof(crc), "%08x", Crc32(0, body.data(), body.size()));
  RunJournal journal;
  Status s = RunJournal::Decode(body + "end tables=1 crc=" + crc + "\n", &journal);
  EXPECT_TRUE(s.IsCorruption());
  // The error message must name the version it found.
  EXPECT_NE(s.message().find("version 2"), std::string::npos) << s.ToString();
}

TEST(RunJournalTest, WrittenReadAndRemovedInTheBackupFolder) {
  TempDir dir;
  RunJournal journal;
  // Before any write, reading reports NotFound, which is distinct from an empty journal.
  EXPECT_TRUE(RunJournal::Read(dir.path(), &journal).IsNotFound());
  ASSERT_TRUE(TwoTables().Write(dir.path()).ok());
  EXPECT_EQ(RunJournal::PathIn(dir.path()), dir.Path("dbup-run.jnl"));
  ASSERT_TRUE(RunJournal::Read(dir.path(), &journal).ok());
  EXPECT_EQ(journal.Encode(), TwoTables().Encode());

  // A torn file in place of the good one reads as Corruption. After Remove, the folder reads as
  // having no journal again.
  ASSERT_TRUE(WriteStringToFile(dir.Path("dbup-run.jnl"), "DBUP RUN JOURNAL 1\ntab").ok());
  EXPECT_TRUE(RunJournal::Read(dir.path(), &journal).IsCorruption());
  ASSERT_TRUE(RunJournal::Remove(dir.path()).ok());
  EXPECT_TRUE(RunJournal::Read(dir.path(), &journal).IsNotFound());
}

}  // namespace
}  // namespace dbup::update
