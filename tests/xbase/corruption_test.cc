// Damaged tables and memo files: every defect gives an error, never a crash,
// a wild read or a write to the damaged file.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "xbase/dbf_header.h"
#include "xbase/table.h"

namespace dbup::xbase {
namespace {

// Fixture holding a pristine three-record table and its memo file; each case damages a copy of
// these bytes.
class CorruptionTest : public ::testing::Test {
 protected:
  // Builds NAME as C(10) and NOTE as a memo field, so a record is 1 deletion-flag byte + 10 + 10 =
  // 21 bytes, then keeps the closed files' bytes.
  void SetUp() override {
    std::unique_ptr<Table> t;
    ASSERT_TRUE(Table::Create(dbf_, {{"NAME", 'C', 10, 0}, {"NOTE", 'M', 10, 0}}, {}, &t).ok());
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(t->AppendBlank().ok());
      ASSERT_TRUE(t->SetText(0, "row").ok());
      ASSERT_TRUE(t->SetText(1, "a memo of record " + std::to_string(i)).ok());
    }
    ASSERT_TRUE(t->Close().ok());
    ASSERT_TRUE(ReadFileToString(dbf_, &good_dbf_).ok());
    ASSERT_TRUE(ReadFileToString(dbt_, &good_dbt_).ok());
  }

  testing::TempDir dir_;
  // dir_ is declared before these members, so it is constructed before the paths are taken from
  // it.
  std::string dbf_ = dir_.Path("BAD.DBF");
  std::string dbt_ = dir_.Path("BAD.DBT");
  std::string good_dbf_, good_dbt_;
};

TEST_F(CorruptionTest, DamagedTableHeadersAreRefusedWithoutWriting) {
  // Header: 32 + 2*32 + 1 = 97 bytes; record length 21.
  struct Case {
    // Byte 96 is the header terminator (97 - 1), and 32 + 16 is the length byte of the first field
    // descriptor.
    const char* what;
    // Edits the header in place; offsets 4, 8 and 10 are the dBASE record count, header length and
    // record length.
    std::function<void(std::string*)> damage;
  } cases[] = {
      {"empty file", [](std::string* b) { b->clear(); }},
      {"truncated header", [](std::string* b) { b->resize(20); }},
      {"truncated descriptors", [](std::string* b) { b->resize(70); }},
      {"header length past the end", [](std::string* b) { EncodeFixed16(b->data() + 8, 60000); }},
      {"header length too small", [](std::string* b) { EncodeFixed16(b->data() + 8, 40); }},
      {"record length 0", [](std::string* b) { EncodeFixed16(b->data() + 10, 0); }},
      {"record length not matching the fields",
       [](std::string* b) { EncodeFixed16(b->data() + 10, 30); }},
      {"field count not fitting the header", [](std::string* b) { (*b)[96] = 'X'; }},
      {"terminator missing", [](std::string* b) { EncodeFixed16(b->data() + 8, 96); }},
      {"record count past the end", [](std::string* b) { EncodeFixed32(b->data() + 4, 1000000); }},
      {"field of length 0", [](std::string* b) { (*b)[32 + 16] = 0; }},
      {"dBASE 7 table", [](std::string* b) { (*b)[0] = static_cast<char>(0x8C); }},
      {"dBASE 7 without memo",
       [](std::string* b) {
         (*b)[0] = 0x04;
         // The version byte and the stored header length change together; the table must still be
         // refused.
         EncodeFixed16(b->data() + 8, 68 + 48 + 1);
       }},
      {"unknown version", [](std::string* b) { (*b)[0] = 0x30; }},
  };
  for (const Case& c : cases) {
    // A fresh copy per case, so damages never stack.
    std::string bad = good_dbf_;
    c.damage(&bad);
    ASSERT_TRUE(WriteStringToFile(dbf_, bad).ok());
    std::unique_ptr<Table> t;
    Status s = Table::Open(dbf_, {}, &t);
    EXPECT_FALSE(s.ok()) << c.what;
    // A failed open leaves no table behind.
    EXPECT_EQ(t, nullptr) << c.what;
    std::string after;
    ASSERT_TRUE(ReadFileToString(dbf_, &after).ok());
    // The damaged bytes must be left exactly as written: opening never repairs the file.
    EXPECT_EQ(after, bad) << c.what;
  }
}

TEST_F(CorruptionTest, Dbase7IsNamedInTheError) {
  std::string bad = good_dbf_;
  bad[0] = static_cast<char>(0x8C);
  ASSERT_TRUE(WriteStringToFile(dbf_, bad).ok());
  std::unique_ptr<Table> t;
  Status s = Table::Open(dbf_, {}, &t);
  // The same version byte as the dBASE 7 case above must come back as NotSupported, with the
  // format named in the message.
  EXPECT_TRUE(s.IsNotSupported());
  EXPECT_NE(s.message().find("dBASE 7"), std::string::npos) << s.message();
}

TEST_F(CorruptionTest, DamagedMemosGiveErrors) {
  // Memo 1 sits in block 1 (bytes 512..1023), its length at 516.
  struct Case {
    const char* what;
    // Record 1 starts at byte 97, so 97 + 11 skips its deletion flag and 10-byte NAME and lands on
    // the 10-character NOTE block number.
    std::function<void(std::string* dbf, std::string* dbt)> damage;
  } cases[] = {
      {"block number past the end",
       [](std::string* dbf, std::string*) { dbf->replace(97 + 11, 10, "      9999"); }},
      {"length larger than the file",
       [](std::string*, std::string* dbt) { EncodeFixed32(dbt->data() + 516, 100000); }},
      {"length below the memo header",
       [](std::string*, std::string* dbt) { EncodeFixed32(dbt->data() + 516, 3); }},
      {"block without a signature", [](std::string*, std::string* dbt) { (*dbt)[512] = 'x'; }},
      {"garbage block number",
       [](std::string* dbf, std::string*) { dbf->replace(97 + 11, 10, "   12abc  "); }},
  };
  for (const Case& c : cases) {
    std::string bad_dbf = good_dbf_, bad_dbt = good_dbt_;
    c.damage(&bad_dbf, &bad_dbt);
    ASSERT_TRUE(WriteStringToFile(dbf_, bad_dbf).ok());
    ASSERT_TRUE(WriteStringToFile(dbt_, bad_dbt).ok());
    std::unique_ptr<Table> t;
    // The table opens: these defects show only when record 1's memo is read.
    ASSERT_TRUE(Table::Open(dbf_, {}, &t).ok()) << c.what;
    ASSERT_TRUE(t->Go(1).ok());
    std::string text;
    EXPECT_FALSE(t->GetMemo(1, &text).ok()) << c.what;
    ASSERT_TRUE(t->Go(2).ok());  // the other memos still read
    EXPECT_TRUE(t->GetMemo(1, &text).ok()) << c.what;
    ASSERT_TRUE(t->Close().ok());
    std::string after;
    ASSERT_TRUE(ReadFileToString(dbt_, &after).ok());
    // Reading a damaged memo must not write to the memo file.
    EXPECT_EQ(after, bad_dbt) << c.what;
  }
}

TEST_F(CorruptionTest, Version4ByteWithDbase4LayoutOpens) {
  // Perl's XBase writes 0x84 on dBASE IV tables with a dBASE IV memo file.
  std::string perl = good_dbf_;
  perl[0] = static_cast<char>(0x84);
  ASSERT_TRUE(WriteStringToFile(dbf_, perl).ok());
  std::unique_ptr<Table> t;
  ASSERT_TRUE(Table::Open(dbf_, {}, &t).ok());
  // Record 3 holds the memo written with i = 2, since records count from 1.
  ASSERT_TRUE(t->Go(3).ok());
  std::string text;
  ASSERT_TRUE(t->GetMemo(1, &text).ok());
  EXPECT_EQ(text, "a memo of record 2");
}

TEST_F(CorruptionTest, MissingMemoFileIsReportedAtOpen) {
  // Without its memo file the table fails at Open with NotFound, before any memo is read.
  ASSERT_TRUE(Env::Current()->DeleteFile(dbt_).ok());
  std::unique_ptr<Table> t;
  Status s = Table::Open(dbf_, {}, &t);
  EXPECT_TRUE(s.IsNotFound()) << s.ToString();
}

TEST_F(CorruptionTest, TrailingBytesAfterTheRecordsAreTolerated) {
  // Other writers leave junk or no end-of-file byte; the records still read.
  ASSERT_TRUE(WriteStringToFile(dbf_, good_dbf_.substr(0, good_dbf_.size() - 1)).ok());
  std::unique_ptr<Table> t;
  ASSERT_TRUE(Table::Open(dbf_, {}, &t).ok());
  // Dropping the last byte keeps the count at 3, as does appending four bytes of junk below.
  EXPECT_EQ(t->record_count(), 3u);
  ASSERT_TRUE(WriteStringToFile(dbf_, good_dbf_ + "junk").ok());
  ASSERT_TRUE(Table::Open(dbf_, {}, &t).ok());
  EXPECT_EQ(t->record_count(), 3u);
}

}  // namespace
}  // namespace dbup::xbase
