/*
 * Exercises Table against real files in a temporary folder. It covers creating and reopening DBF
 * tables with their memo file, holding a changed or appended record until the table moves, flushes
 * or closes, converting between field types, packing, observers, refusing writes when read-only,
 * and how many reads and writes reach the file. The TableTest fixture owns the folder and the
 * table path. CreateClaims and CreateNumbered build the six-field claims table and Reopen opens it
 * again, so most tests create, close and reopen in that order before they inspect the bytes with
 * FileBytes. CountingEnv and FaultEnv sit under the table through ScopedEnv to count file calls.
 */
#include "xbase/table.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fault_env.h"
#include "support/temp_dir.h"
#include "xbase/field_codec.h"

namespace dbup::xbase {
namespace {

// One field of each type the tests use. With the leading deletion-flag byte a record is
// 1+10+20+8+10+1+10 = 60 bytes, and the header is 32 + 6*32 + 1 = 225 bytes; the size checks below
// rely on both numbers.
std::vector<FieldSpec> ClaimFields() {
  return {{"CLAIM", 'N', 10, 0},  {"PATIENT", 'C', 20, 0}, {"SERVED", 'D', 8, 0},
          {"CHARGE", 'N', 10, 2}, {"PAID", 'L', 1, 0},     {"NOTE", 'M', 10, 0}};
}

// A failed read records a test failure without stopping the test, which then goes on with the
// string as the call left it.
std::string FileBytes(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(ReadFileToString(path, &bytes).ok());
  return bytes;
}

class TableTest : public ::testing::Test {
 protected:
  // On failure the test is marked failed and the returned pointer may be null, so callers use it
  // only where creation is expected to succeed.
  std::unique_ptr<Table> CreateClaims() {
    std::unique_ptr<Table> t;
    Status s = Table::Create(path_, ClaimFields(), {}, &t);
    EXPECT_TRUE(s.ok()) << s.ToString();
    return t;
  }
  // A closed table of `rows` records whose CLAIM is the record number;
  // what each record holds, by number (element 0 unused).
  std::vector<int64_t> CreateNumbered(uint32_t rows) {
    std::vector<int64_t> numbers(1, 0);
    auto t = CreateClaims();
    for (uint32_t i = 1; i <= rows; ++i) {
      EXPECT_TRUE(t->AppendBlank().ok());
      // SetInt writes into the record AppendBlank just made current; the record reaches the file
      // when the next append moves on or Close stores it.
      EXPECT_TRUE(t->SetInt(0, i).ok());
      numbers.push_back(i);
    }
    EXPECT_TRUE(t->Close().ok());
    return numbers;
  }
  // read_only is the only open option set, through braced initialization of the options struct.
  std::unique_ptr<Table> Reopen(bool read_only = false) {
    std::unique_ptr<Table> t;
    Status s = Table::Open(path_, {read_only}, &t);
    EXPECT_TRUE(s.ok()) << s.ToString();
    return t;
  }

  // Each test gets a fresh folder. path_ is initialized from dir_, so dir_ must stay declared
  // first, because members initialize in declaration order.
  testing::TempDir dir_;
  std::string path_ = dir_.Path("CLAIMS.DBF");
};

TEST_F(TableTest, CreatedFileHasTheDbaseIvLayout) {
  ASSERT_TRUE(CreateClaims()->Close().ok());
  std::string b = FileBytes(path_);
  // A header of 32 bytes, six 32-byte field descriptors, the 0x0D terminator and the 0x1A end
  // marker: 32+192+1+1 = 226 bytes with no records.
  ASSERT_EQ(b.size(), 32u + 6 * 32 + 1 + 1);
  EXPECT_EQ(static_cast<uint8_t>(b[0]), 0x8B);  // memo field present
  // Offset 4 holds the record count, 8 the header length (225) and 10 the record length (60, the
  // deletion-flag byte included).
  EXPECT_EQ(DecodeFixed32(b.data() + 4), 0u);
  EXPECT_EQ(DecodeFixed16(b.data() + 8), 32 + 6 * 32 + 1);
  EXPECT_EQ(DecodeFixed16(b.data() + 10), 1 + 10 + 20 + 8 + 10 + 1 + 10);
  EXPECT_EQ(b[32 + 6 * 32], 0x0D);
  EXPECT_EQ(b.back(), 0x1A);
  // The second field descriptor starts at 64, and its name is its first bytes.
  EXPECT_EQ(std::string(b.data() + 32 + 32, 7), "PATIENT");
  // The memo file takes the table's base name with a lowercase extension and is a single 512-byte
  // header block: 1 at offset 0, the base name at 8 and the block size at 20.
  std::string memo = FileBytes(dir_.Path("CLAIMS.dbt"));
  ASSERT_EQ(memo.size(), 512u);
  EXPECT_EQ(DecodeFixed32(memo.data()), 1u);
  EXPECT_EQ(std::string(memo.data() + 8, 6), "CLAIMS");
  EXPECT_EQ(DecodeFixed16(memo.data() + 20), 512);
}

TEST_F(TableTest, AppendedRecordsReadBackAfterReopen) {
  {
    auto t = CreateClaims();
    for (int i = 1; i <= 3; ++i) {
      ASSERT_TRUE(t->AppendBlank().ok());
      ASSERT_TRUE(t->SetInt(0, 1000 + i).ok());
      ASSERT_TRUE(t->SetText(1, "Patient " + std::to_string(i)).ok());
      // Dates go in as YYYYMMDD text, here 20261201 to 20261203.
      ASSERT_TRUE(t->SetText(2, "2026120" + std::to_string(i)).ok());
      ASSERT_TRUE(t->SetDouble(3, i * 10.005).ok());
      // Odd records are true, so record 3 reads back T.
      ASSERT_TRUE(t->SetText(4, i % 2 ? "T" : "F").ok());
      // Record 2 gets no memo and keeps the blank bytes checked further down.
      if (i != 2) {
        ASSERT_TRUE(t->SetText(5, "note " + std::to_string(i)).ok());
      }
    }
    ASSERT_TRUE(t->Close().ok());
  }
  std::string b = FileBytes(path_);
  EXPECT_EQ(DecodeFixed32(b.data() + 4), 3u);
  // 225 header bytes, three 60-byte records and the end marker make 406.
  EXPECT_EQ(b.size(), 225u + 3 * 60 + 1);
  EXPECT_EQ(b.back(), 0x1A);

  auto t = Reopen();
  ASSERT_EQ(t->record_count(), 3u);
  ASSERT_TRUE(t->Go(3).ok());
  // Numeric fields are right-aligned in their width; character fields are left-aligned and padded
  // with spaces.
  EXPECT_EQ(t->FieldBytes(0), "      1003");
  EXPECT_EQ(t->FieldBytes(1), "Patient 3           ");
  EXPECT_EQ(t->FieldBytes(3), "     30.02");  // 30.015 rounds up
  EXPECT_EQ(t->FieldBytes(4), "T");
  std::string memo;
  ASSERT_TRUE(t->GetMemo(5, &memo).ok());
  EXPECT_EQ(memo, "note 3");
  ASSERT_TRUE(t->Go(2).ok());
  EXPECT_EQ(t->FieldBytes(5), "          ");  // no memo stays blank
  ASSERT_TRUE(t->GetMemo(5, &memo).ok());
  EXPECT_EQ(memo, "");
  // Names match without regard to case, and an unknown name gives -1.
  EXPECT_EQ(t->FindField("patient"), 1);
  EXPECT_EQ(t->FindField("NOPE"), -1);
}

TEST_F(TableTest, ChangedRecordIsStoredWhenTheTableMovesOrCloses) {
  {
    auto t = CreateClaims();
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(t->AppendBlank().ok());
    ASSERT_TRUE(t->Close().ok());
  }
  {
    auto t = Reopen();
    ASSERT_TRUE(t->Go(1).ok());
    ASSERT_TRUE(t->SetText(1, "moved away").ok());
    ASSERT_TRUE(t->Go(2).ok());  // stores record 1
    ASSERT_TRUE(t->SetText(1, "closed").ok());
    // The deletion mark changes only the buffered record; like the text change, it reaches the
    // file when Close stores the record.
    t->SetDeleted(true);
    ASSERT_TRUE(t->Close().ok());  // stores record 2
  }
  auto t = Reopen();
  ASSERT_TRUE(t->Go(1).ok());
  EXPECT_EQ(TrimText(t->FieldBytes(1)), "moved away");
  EXPECT_FALSE(t->deleted());
  ASSERT_TRUE(t->Go(2).ok());
  EXPECT_EQ(TrimText(t->FieldBytes(1)), "closed");
  EXPECT_TRUE(t->deleted());
  // Past record_count, Go answers NotFound.
  EXPECT_TRUE(t->Go(3).IsNotFound());
}

// An appended record reaches the file with its first real write; until
// then every way of reading it or leaving it must still find it blank.
TEST_F(TableTest, AnAppendedRecordIsBlankWhereverItIsReadBeforeItIsStored) {
  std::unique_ptr<Table> t;
  ASSERT_TRUE(Table::Create(path_, {{"NAME", 'C', 5, 0}}, {}, &t).ok());
  // Six bytes: the deletion flag plus the five-byte NAME field.
  char buf[6];
  ASSERT_TRUE(t->AppendBlank().ok());
  ASSERT_TRUE(t->SetText(0, "ab").ok());
  // DiscardChange drops the unstored "ab", so the buffer is blank again.
  ASSERT_TRUE(t->DiscardChange().ok());
  EXPECT_EQ(std::string(t->record(), 6), "      ");
  ASSERT_TRUE(t->SetText(0, "xy").ok());
  // ReadRecord gives record 1 as stored, without the "xy" still pending in the buffer.
  ASSERT_TRUE(t->ReadRecord(1, buf).ok());
  EXPECT_EQ(std::string(buf, 6), "      ");

  ASSERT_TRUE(t->AppendBlank().ok());  // stores record 1 as changed
  ASSERT_TRUE(t->SetText(0, "cd").ok());
  ASSERT_TRUE(t->Go(1).ok());  // stores record 2
  // Back on record 1, the buffer holds the stored "xy" after the deletion flag's space.
  EXPECT_EQ(std::string(t->record(), 6), " xy   ");

  ASSERT_TRUE(t->AppendBlank().ok());
  ASSERT_TRUE(t->SetText(0, "ef").ok());
  const char* view = nullptr;
  uint32_t count = 0;
  // Viewed from record 2, record 2 shows as stored ("cd") and record 3 as blank, because its "ef"
  // is still pending; count stops at the last record.
  ASSERT_TRUE(t->ViewRecords(2, &view, &count).ok());
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(std::string(view, 12), std::string(" cd   ") + "      ");
  ASSERT_TRUE(t->AppendBlank().ok());  // stores record 3 as changed
  ASSERT_TRUE(t->Flush().ok());        // and record 4 blank

  std::string b = FileBytes(path_);
  const size_t header = 32 + 32 + 1;
  EXPECT_EQ(DecodeFixed32(b.data() + 4), 4u);
  // Four six-byte records after the 65-byte header, then the end marker; record 4 never got text.
  EXPECT_EQ(b.substr(header), std::string(" xy   ") + " cd   " + " ef   " + "      " + "\x1A");
}

TEST_F(TableTest, FlushMakesAppendsVisibleToOtherReaders) {
  auto t = CreateClaims();
  ASSERT_TRUE(t->AppendBlank().ok());
  ASSERT_TRUE(t->SetText(1, "first").ok());
  ASSERT_TRUE(t->Flush().ok());
  std::string b = FileBytes(path_);
  EXPECT_EQ(DecodeFixed32(b.data() + 4), 1u);
  // One 60-byte record after the 225-byte header, plus the end marker.
  EXPECT_EQ(b.size(), 225u + 60 + 1);
  // PATIENT starts at offset 11 of the record, after the flag byte and the ten-byte CLAIM.
  EXPECT_EQ(b.substr(225 + 11, 5), "first");
  EXPECT_EQ(b.back(), 0x1A);
}

TEST_F(TableTest, AssignFieldConvertsBetweenTypesAndWidths) {
  // One source field per type, plus CNUM, which holds number text in a character field for the
  // C-to-N case.
  std::vector<FieldSpec> from_fields = {{"C10", 'C', 10, 0}, {"N102", 'N', 10, 2},
                                        {"D", 'D', 8, 0},    {"L", 'L', 1, 0},
                                        {"M", 'M', 10, 0},   {"CNUM", 'C', 10, 0}};
  // Targets that are narrower, wider or of another type than their sources; each case below pairs
  // one target index with one source index.
  std::vector<FieldSpec> to_fields = {{"C5", 'C', 5, 0},   {"N60", 'N', 6, 0},  {"N52", 'N', 5, 2},
                                      {"C12", 'C', 12, 0}, {"C3", 'C', 3, 0},   {"D", 'D', 8, 0},
                                      {"L", 'L', 1, 0},    {"M", 'M', 10, 0},   {"NUM", 'N', 8, 1},
                                      {"CD", 'C', 8, 0},   {"MEMOC", 'C', 4, 0}};
  std::unique_ptr<Table> from, to;
  ASSERT_TRUE(Table::Create(dir_.Path("FROM.DBF"), from_fields, {}, &from).ok());
  ASSERT_TRUE(Table::Create(dir_.Path("TO.DBF"), to_fields, {}, &to).ok());
  ASSERT_TRUE(from->AppendBlank().ok());
  ASSERT_TRUE(from->SetText(0, "abcdefghij").ok());
  // N 10.2 keeps two decimals, so "1234.565" is stored rounded, which the N-to-C case shows as
  // 1234.57.
  ASSERT_TRUE(from->SetText(1, "1234.565").ok());
  ASSERT_TRUE(from->SetText(2, "20261231").ok());
  ASSERT_TRUE(from->SetText(3, "T").ok());
  ASSERT_TRUE(from->SetText(4, "memo text\r\nline 2").ok());
  ASSERT_TRUE(from->SetText(5, "  -7.25").ok());
  ASSERT_TRUE(to->AppendBlank().ok());
  struct Case {
    int to_field, from_field;
    const char* expected;
  } cases[] = {
      {0, 0, "abcde"},         // C to narrower C: cut
      {1, 1, "  1235"},        // N to fewer decimals: rounded
      {2, 1, "*****"},         // too wide: asterisks, not a wrong number
      {3, 1, "1234.57     "},  // N to C: the number's text, left-aligned
      {4, 1, "***"},           // N to a C too narrow for it
      {5, 2, "20261231"},      // D to D
      {6, 3, "T"},             // L to L
      {8, 5, "    -7.3"},      // C to N: parsed and rounded
      {9, 2, "20261231"},      // D to C
      {10, 4, "memo"},         // M to C: memo text, cut
  };
  for (const Case& c : cases) {
    // The status is not checked here, only the bytes left in the target field; for a value that
    // does not fit, those bytes are asterisks filling the width.
    to->AssignField(c.to_field, *from, c.from_field);
    EXPECT_EQ(to->FieldBytes(c.to_field), c.expected) << to->field(c.to_field).name;
  }
  // The memo text comes back whole, its CR LF included, in the target's own memo file.
  ASSERT_TRUE(to->AssignField(7, *from, 4).ok());  // M to M through text
  std::string memo;
  ASSERT_TRUE(to->GetMemo(7, &memo).ok());
  EXPECT_EQ(memo, "memo text\r\nline 2");
}

TEST_F(TableTest, PackRemovesDeletedRecordsAndKeepsSurvivorsMemos) {
  {
    auto t = CreateClaims();
    for (int i = 1; i <= 5; ++i) {
      ASSERT_TRUE(t->AppendBlank().ok());
      ASSERT_TRUE(t->SetInt(0, i).ok());
      ASSERT_TRUE(t->SetText(5, "memo of " + std::to_string(i)).ok());
      // Records 2 and 4 are deleted, so Pack keeps 1, 3 and 5.
      t->SetDeleted(i % 2 == 0);
    }
    ASSERT_TRUE(t->Close().ok());
  }
  // Only OnPack counts; OnAppend and OnUpdate just accept.
  struct PackWatcher : RecordObserver {
    Status OnAppend(uint32_t, const char*) override { return Status::OK(); }
    Status OnUpdate(uint32_t, const char*, const char*) override { return Status::OK(); }
    Status OnPack() override {
      ++packs;
      return Status::OK();
    }
    int packs = 0;
  } watcher;
  {
    auto t = Reopen();
    t->AddObserver(&watcher);
    ASSERT_TRUE(t->Pack().ok());
    // One pack, one OnPack call, however many records it removes.
    EXPECT_EQ(watcher.packs, 1);
    ASSERT_TRUE(t->Close().ok());
  }
  // Three surviving 60-byte records after the 225-byte header: the file is cut to its new length.
  EXPECT_EQ(FileBytes(path_).size(), 225u + 3 * 60 + 1);
  auto t = Reopen();
  ASSERT_EQ(t->record_count(), 3u);
  for (uint32_t r = 1; r <= 3; ++r) {
    ASSERT_TRUE(t->Go(r).ok());
    // Survivor r was record 2r-1 before the pack: 1, 3 and 5.
    EXPECT_EQ(t->GetInt(0), static_cast<int64_t>(2 * r - 1));
    std::string memo;
    ASSERT_TRUE(t->GetMemo(5, &memo).ok());
    // Each survivor still reaches its own memo after renumbering.
    EXPECT_EQ(memo, "memo of " + std::to_string(2 * r - 1));
  }
}

TEST_F(TableTest, ObserversSeeAppendsAndOldAndNewRecords) {
  struct Recorder : RecordObserver {
    Status OnAppend(uint32_t recno, const char* record) override {
      // record + 1 skips the deletion flag, so the five bytes shown are the NAME field.
      events.push_back("append " + std::to_string(recno) + " [" + std::string(record + 1, 5) + "]");
      return Status::OK();
    }
    Status OnUpdate(uint32_t recno, const char* old_record, const char* new_record) override {
      events.push_back("update " + std::to_string(recno) + " [" + std::string(old_record + 1, 5) +
                       "] -> [" + std::string(new_record + 1, 5) + "]");
      return Status::OK();
    }
    std::vector<std::string> events;
  } recorder;
  std::unique_ptr<Table> t;
  ASSERT_TRUE(Table::Create(path_, {{"NAME", 'C', 5, 0}}, {}, &t).ok());
  t->AddObserver(&recorder);
  ASSERT_TRUE(t->AppendBlank().ok());
  ASSERT_TRUE(t->SetText(0, "ab").ok());
  // WriteCurrent stores at once and reports the old and new bytes: blank to "ab".
  ASSERT_TRUE(t->WriteCurrent().ok());
  ASSERT_TRUE(t->SetText(0, "cd").ok());
  ASSERT_TRUE(t->AppendBlank().ok());  // stores the change first
  // Once removed, the observer hears nothing more: the "zz" stored at Close is not among the
  // events.
  t->RemoveObserver(&recorder);
  ASSERT_TRUE(t->SetText(0, "zz").ok());
  ASSERT_TRUE(t->Close().ok());
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"append 1 [     ]", "update 1 [     ] -> [ab   ]",
                                      "update 1 [ab   ] -> [cd   ]", "append 2 [     ]"}));
}

TEST_F(TableTest, ReadOnlyTableRefusesWrites) {
  {
    auto t = CreateClaims();
    ASSERT_TRUE(t->AppendBlank().ok());
    ASSERT_TRUE(t->Close().ok());
  }
  std::string before = FileBytes(path_);
  auto t = Reopen(/*read_only=*/true);
  EXPECT_FALSE(t->AppendBlank().ok());
  ASSERT_TRUE(t->Go(1).ok());
  // Setting a field only changes the buffer and succeeds; the refusal comes when the change would
  // be stored.
  ASSERT_TRUE(t->SetText(1, "x").ok());
  EXPECT_FALSE(t->WriteCurrent().ok());
  EXPECT_FALSE(t->SetProductionIndexFlag(1).ok());
  // Close's status is ignored; whatever it reports, the file must be byte-for-byte as before.
  t->Close();
  EXPECT_EQ(FileBytes(path_), before);
}

// Counts the writes of every file it opens.
class CountingEnv : public EnvWrapper {
 public:
  CountingEnv() : EnvWrapper(Env::Default()) {}
  Status OpenFile(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override {
    std::unique_ptr<File> inner;
    Status s = target()->OpenFile(path, mode, &inner);
    // Every opened file, table and memo alike, bumps the one shared counter; on failure the error
    // passes through and no wrapper is made.
    if (s.ok()) file->reset(new CountingFile(std::move(inner), &writes));
    return s;
  }
  int writes = 0;

 private:
  class CountingFile : public File {
   public:
    CountingFile(std::unique_ptr<File> inner, int* writes)
        : inner_(std::move(inner)), writes_(writes) {}
    Status ReadAt(uint64_t offset, size_t n, char* buf, size_t* got) override {
      return inner_->ReadAt(offset, n, buf, got);
    }
    Status WriteAt(uint64_t offset, const char* data, size_t n) override {
      // Counts calls, not bytes, so one large write and one small write weigh the same.
      ++*writes_;
      return inner_->WriteAt(offset, data, n);
    }
    Status Size(uint64_t* size) override { return inner_->Size(size); }
    Status Truncate(uint64_t size) override { return inner_->Truncate(size); }
    Status Sync() override { return inner_->Sync(); }
    Status Close() override { return inner_->Close(); }

   private:
    std::unique_ptr<File> inner_;
    int* writes_;
  };
};

TEST_F(TableTest, SequentialAppendsWriteInLargePieces) {
  CountingEnv env;
  {
    // Only opens inside this block go through env, so the reopen and reads after it are not
    // counted.
    ScopedEnv scoped(&env);
    auto t = CreateClaims();
    for (int i = 0; i < 2000; ++i) {
      ASSERT_TRUE(t->AppendBlank().ok());
      ASSERT_TRUE(t->SetText(1, "patient").ok());
      ASSERT_TRUE(t->SetText(5, "a short memo").ok());
    }
    ASSERT_TRUE(t->Close().ok());
  }
  // 2000 records of 60 bytes and 2000 one-block memos (1 MB): a few dozen
  // writes, not one per record or per field.
  EXPECT_LT(env.writes, 20);
  auto t = Reopen();
  ASSERT_EQ(t->record_count(), 2000u);
  ASSERT_TRUE(t->Go(1234).ok());
  std::string memo;
  ASSERT_TRUE(t->GetMemo(5, &memo).ok());
  EXPECT_EQ(memo, "a short memo");
}

// A walk that appends as it goes (a translation adding rows for each record
// it reads) keeps its read window: the appends gather at the end and go out
// in large pieces. Rewrites of records on both sides all reach the file.
TEST_F(TableTest, AppendsWhileReadingKeepEveryRecordAndWriteInLargePieces) {
  // More records than one window holds, so the tail moves on and earlier
  // appends are read back from the file.
  constexpr uint32_t kRows = 10000;
  {
    auto t = CreateClaims();
    for (uint32_t i = 1; i <= kRows; ++i) {
      ASSERT_TRUE(t->AppendBlank().ok());
      ASSERT_TRUE(t->SetInt(0, i).ok());
    }
    ASSERT_TRUE(t->Close().ok());
  }
  CountingEnv env;
  {
    ScopedEnv scoped(&env);
    auto t = Reopen();
    // Each step moves to record r, which stores the previous step's appended row, then marks r and
    // appends one more row.
    for (uint32_t r = 1; r <= kRows; ++r) {
      ASSERT_TRUE(t->Go(r).ok());
      ASSERT_EQ(t->GetInt(0), static_cast<int64_t>(r));
      ASSERT_TRUE(t->SetText(1, "read").ok());  // stored when the table moves
      ASSERT_TRUE(t->AppendBlank().ok());
      ASSERT_TRUE(t->SetInt(0, 100000 + r).ok());
      // For r = 100, record 10050 is the row appended at step 50, and record 50 gets "early" after
      // its earlier "read"; no later step visits it again.
      if (r % 100 == 0) {
        // Back to a row appended a while ago, and to an early record.
        ASSERT_TRUE(t->Go(kRows + r - 50).ok());
        ASSERT_TRUE(t->SetText(1, "again").ok());
        ASSERT_TRUE(t->Go(r / 2).ok());
        ASSERT_TRUE(t->SetText(1, "early").ok());
      }
    }
    ASSERT_TRUE(t->Close().ok());
  }
  EXPECT_LT(env.writes, static_cast<int>(kRows / 10));  // not one per appended row
  auto t = Reopen(/*read_only=*/true);
  ASSERT_EQ(t->record_count(), 2 * kRows);
  for (uint32_t r = 1; r <= 2 * kRows; ++r) {
    ASSERT_TRUE(t->Go(r).ok());
    const bool appended = r > kRows;
    const uint32_t n = appended ? r - kRows : r;
    // Appended row n got "again" when n + 50 is a multiple of 100 and otherwise stayed blank;
    // original record n got "early" when it is a multiple of 50 up to kRows/2, else "read".
    std::string expected = appended ? ((n + 50) % 100 == 0 ? "again" : "")
                                    : (n <= kRows / 2 && n % 50 == 0 ? "early" : "read");
    // FieldBytes returns the whole 20-byte PATIENT field, so the expectation is padded with
    // spaces.
    expected.resize(20, ' ');
    EXPECT_EQ(t->GetInt(0), static_cast<int64_t>(appended ? 100000 + n : n)) << r;
    EXPECT_EQ(t->FieldBytes(1), expected) << r;
  }
}

// Records that seeks jump to stay in memory: jumping back to them reads no
// file, and what is read is always the record as last written, whether it
// was changed in place, appended after its group was read, or read anew.
TEST_F(TableTest, RecordsSeeksComeBackToAreKeptAndStayCurrent) {
  constexpr uint32_t kRows = 6000;
  std::vector<int64_t> want = CreateNumbered(kRows);
  dbup::testing::FaultEnv env;
  ScopedEnv scoped(&env);
  auto t = Reopen();
  // A fixed seed gives the same record sequence on every run.
  std::mt19937 rng(1);
  for (int i = 0; i < 20000; ++i) {
    // Drawn over the current count, so rows appended earlier in the loop are visited too.
    const uint32_t r = 1 + rng() % t->record_count();
    ASSERT_TRUE(t->Go(r).ok());
    ASSERT_EQ(t->GetInt(0), want[r]) << "record " << r << ", step " << i;
    if (i % 3 == 0) {
      // Every third step changes the record in place; other steps divisible by 7 append instead.
      ASSERT_TRUE(t->SetInt(0, want[r] = 1000000 + i).ok());
    } else if (i % 7 == 0) {
      ASSERT_TRUE(t->AppendBlank().ok());
      want.push_back(2000000 + i);
      ASSERT_TRUE(t->SetInt(0, want.back()).ok());
    }
  }
  for (uint32_t r = t->record_count(); r >= 1; --r) {  // backwards: every read a jump
    ASSERT_TRUE(t->Go(r).ok());
    ASSERT_EQ(t->GetInt(0), want[r]) << "record " << r;
  }
  // Reads so far, taken once every record has been visited in this session; the random revisits
  // below must add none.
  const int reads = env.calls(dbup::testing::FaultOp::kRead);
  for (int i = 0; i < 5000; ++i) {
    const uint32_t r = 1 + rng() % t->record_count();
    ASSERT_TRUE(t->Go(r).ok());
    ASSERT_EQ(t->GetInt(0), want[r]) << "record " << r;
  }
  EXPECT_EQ(env.calls(dbup::testing::FaultOp::kRead), reads);
  ASSERT_TRUE(t->Close().ok());
  // Reopened read-only, every record must match from the file itself, so the copies kept in memory
  // were also written.
  t = Reopen(/*read_only=*/true);
  for (uint32_t r = 1; r <= t->record_count(); ++r) {
    ASSERT_TRUE(t->Go(r).ok());
    ASSERT_EQ(t->GetInt(0), want[r]) << "record " << r;
  }
}

// A scan views the records where the table buffers them: read from the
// file, kept from seeks, changed in place, appended and not yet written.
// Every record comes once, in order, as last stored, and no view runs past
// the last record.
TEST_F(TableTest, ViewedRecordsAreEveryRecordAsLastStored) {
  constexpr uint32_t kRows = 12000;  // several windows of the cache
  std::vector<int64_t> want = CreateNumbered(kRows);
  auto t = Reopen();
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    const uint32_t r = 1 + rng() % t->record_count();
    ASSERT_TRUE(t->Go(r).ok());
    if (i % 2 == 0) {
      ASSERT_TRUE(t->SetInt(0, want[r] = 1000000 + i).ok());
    }
    if (i % 5 == 0) {
      ASSERT_TRUE(t->AppendBlank().ok());
      want.push_back(2000000 + i);
      ASSERT_TRUE(t->SetInt(0, want.back()).ok());
    }
  }
  // Stores the last changed record, so every change counts as stored for the scans below.
  ASSERT_TRUE(t->WriteCurrent().ok());
  // Two passes, so a repeated scan must give the same bytes as the first.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    uint32_t r = 1;
    while (r <= t->record_count()) {
      const char* records = nullptr;
      uint32_t count = 0;
      ASSERT_TRUE(t->ViewRecords(r, &records, &count).ok()) << r;
      ASSERT_GE(count, 1u);
      ASSERT_LE(r + count - 1, t->record_count());
      for (uint32_t k = 0; k < count; ++k, ++r) {
        // Record k of the view starts k record lengths in, and field 0 lies at its offset within
        // it.
        const char* field = records + k * t->record_length() + t->field(0).offset;
        ASSERT_EQ(TextToInt(std::string_view(field, t->field(0).length)), want[r]) << r;
      }
    }
    // The scan ends just past the last record; with the in-order checks above, no record was
    // skipped or seen twice.
    EXPECT_EQ(r, t->record_count() + 1);
  }
  const char* records = nullptr;
  uint32_t count = 0;
  // Record 0 and one past the end both give NotFound.
  EXPECT_TRUE(t->ViewRecords(0, &records, &count).IsNotFound());
  EXPECT_TRUE(t->ViewRecords(t->record_count() + 1, &records, &count).IsNotFound());
}

TEST_F(TableTest, CreateRejectsFieldsOtherProgramsCouldNotRead) {
  struct Case {
    std::vector<FieldSpec> fields;
  } cases[] = {
      {{}},
      {{{"TOOLONGNAME", 'C', 5, 0}}},
      {{{"1ST", 'C', 5, 0}}},
      {{{"A", 'C', 0, 0}}},
      {{{"A", 'C', 255, 0}}},
      {{{"A", 'N', 21, 0}}},
      {{{"A", 'N', 5, 4}}},
      {{{"A", 'D', 6, 0}}},
      {{{"A", 'X', 5, 0}}},
      {{{"A", 'C', 5, 0}, {"a", 'C', 5, 0}}},
  };
  // Each spec breaks one rule: no fields, an eleven-letter name, a name starting with a digit, C
  // widths 0 and 255, N 21 wide, N 5 with 4 decimals, a D 6 wide, type X, or two names equal but
  // for case.
  for (const Case& c : cases) {
    std::unique_ptr<Table> t;
    EXPECT_TRUE(Table::Create(path_, c.fields, {}, &t).IsInvalidArgument());
  }
}

TEST_F(TableTest, HeaderFlagsOfOpenedTablesSurvive) {
  {
    std::unique_ptr<Table> t;
    CreateOptions options;
    options.language_driver = 0x57;
    ASSERT_TRUE(Table::Create(path_, {{"A", 'C', 5, 0}}, options, &t).ok());
    // The flag is written to the header; opening again must read back both it and the language
    // driver.
    ASSERT_TRUE(t->SetProductionIndexFlag(1).ok());
    ASSERT_TRUE(t->Close().ok());
  }
  auto t = Reopen();
  EXPECT_EQ(t->production_index_flag(), 1);
  EXPECT_EQ(t->language_driver(), 0x57);
  // An append rewrites the header with the new record count; bytes 28 and 29 must keep the flag
  // and the driver through it.
  ASSERT_TRUE(t->AppendBlank().ok());
  ASSERT_TRUE(t->Close().ok());
  std::string b = FileBytes(path_);
  EXPECT_EQ(b[28], 1);
  EXPECT_EQ(b[29], 0x57);
}

}  // namespace
}  // namespace dbup::xbase
