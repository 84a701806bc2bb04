#include "xbase/memo_file.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/fault_env.h"
#include "support/temp_dir.h"
#include "xbase/dbf_header.h"

namespace dbup::xbase {
namespace {

class MemoFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<MemoFile> Create() {
    std::unique_ptr<MemoFile> m;
    EXPECT_TRUE(MemoFile::Create(path_, MemoFile::Layout::kDbase4, "t", &m).ok());
    return m;
  }
  std::string Bytes() {
    std::string b;
    EXPECT_TRUE(ReadFileToString(path_, &b).ok());
    return b;
  }
  testing::TempDir dir_;
  std::string path_ = dir_.Path("T.DBT");
};

TEST_F(MemoFileTest, MemoHasSignatureLengthAndTerminator) {
  auto m = Create();
  uint32_t block = 0;
  ASSERT_TRUE(m->Write(0, "First memo\r\n", &block).ok());
  EXPECT_EQ(block, 1u);
  ASSERT_TRUE(m->Close().ok());
  std::string b = Bytes();
  ASSERT_EQ(b.size(), 1024u);
  EXPECT_EQ(DecodeFixed32(b.data()), 2u);  // next free block
  EXPECT_EQ(b.substr(512, 4), std::string("\xFF\xFF\x08\x00", 4));
  EXPECT_EQ(DecodeFixed32(b.data() + 516), 20u);  // length counts the 8 header bytes
  EXPECT_EQ(b.substr(520, 12), "First memo\r\n");
  EXPECT_EQ(b[532], 0x1F);
}

TEST_F(MemoFileTest, RewriteReusesBlocksWhenTheTextFits) {
  auto m = Create();
  uint32_t a = 0, b = 0, again = 0, grown = 0;
  ASSERT_TRUE(m->Write(0, std::string(600, 'a'), &a).ok());  // two blocks
  ASSERT_TRUE(m->Write(0, "other", &b).ok());
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 3u);
  ASSERT_TRUE(m->Write(a, "short now", &again).ok());
  EXPECT_EQ(again, a);
  ASSERT_TRUE(m->Write(b, std::string(1000, 'b'), &grown).ok());
  EXPECT_EQ(grown, 4u);  // did not fit: appended
  std::string text;
  ASSERT_TRUE(m->Read(again, &text).ok());
  EXPECT_EQ(text, "short now");
  ASSERT_TRUE(m->Read(grown, &text).ok());
  EXPECT_EQ(text, std::string(1000, 'b'));
  uint32_t none = 99;
  ASSERT_TRUE(m->Write(grown, "", &none).ok());
  EXPECT_EQ(none, 0u);  // empty memo: no block
}

TEST_F(MemoFileTest, TextEndingOnABlockBoundaryStaysSound) {
  auto m = Create();
  uint32_t a = 0, b = 0;
  ASSERT_TRUE(m->Write(0, std::string(512 - 8, 'x'), &a).ok());
  ASSERT_TRUE(m->Write(0, "next", &b).ok());
  EXPECT_EQ(b, a + 2);  // the terminator byte took a block of its own
  std::string text;
  ASSERT_TRUE(m->Read(a, &text).ok());
  EXPECT_EQ(text.size(), 504u);
}

// A memo is stored whole wherever it lands: rewritten in place while still
// buffered or already on disk, or appended past a flush of the buffer. The
// bytes after its terminator are zeros to the end of its last block, also
// where a longer text stood before; the header's next free block is right
// after Flush and after Close.
TEST_F(MemoFileTest, StoresEachMemoWholeInTheBufferOnDiskAndAcrossFlushes) {
  auto m = Create();
  uint32_t a = 0, b = 0, again = 0, kept = 0, big = 0, tail = 0;
  ASSERT_TRUE(m->Write(0, std::string(500, 'a'), &a).ok());  // 509 bytes: one block
  ASSERT_TRUE(m->Write(0, "keep", &b).ok());
  ASSERT_TRUE(m->Write(a, "short", &again).ok());  // in the buffer
  ASSERT_EQ(a, 1u);
  ASSERT_EQ(b, 2u);
  ASSERT_EQ(again, 1u);
  ASSERT_TRUE(m->Flush().ok());
  std::string bytes = Bytes();
  ASSERT_EQ(bytes.size(), 3u * 512);
  EXPECT_EQ(DecodeFixed32(bytes.data()), 3u);
  ASSERT_TRUE(m->Write(b, "kept too", &kept).ok());  // on disk
  ASSERT_EQ(kept, 2u);
  // Past the buffer's limit: it is written out behind this memo.
  ASSERT_TRUE(m->Write(0, std::string(300000, 'b'), &big).ok());
  ASSERT_TRUE(m->Write(0, "tail", &tail).ok());
  EXPECT_EQ(big, 3u);
  EXPECT_EQ(tail, 3u + 586);  // 8 + 300000 + 1 bytes take 586 blocks
  ASSERT_TRUE(m->Close().ok());

  bytes = Bytes();
  ASSERT_EQ(bytes.size(), 590u * 512);
  EXPECT_EQ(DecodeFixed32(bytes.data()), 590u);
  const auto memo = [](std::string_view head, std::string_view text, size_t size) {
    std::string stored = std::string(head) + std::string(text) + '\x1F';
    stored.resize(size, '\0');
    return stored;
  };
  EXPECT_EQ(bytes.substr(512, 512),
            memo(std::string_view("\xFF\xFF\x08\x00\x0D\x00\x00\x00", 8), "short", 512));
  EXPECT_EQ(bytes.substr(1024, 512),
            memo(std::string_view("\xFF\xFF\x08\x00\x10\x00\x00\x00", 8), "kept too", 512));
  // 300008 = 0x000493E8
  EXPECT_EQ(bytes.substr(1536, 586 * 512),
            memo(std::string_view("\xFF\xFF\x08\x00\xE8\x93\x04\x00", 8), std::string(300000, 'b'),
                 586 * 512));
  EXPECT_EQ(bytes.substr(589 * 512, 512),
            memo(std::string_view("\xFF\xFF\x08\x00\x0C\x00\x00\x00", 8), "tail", 512));
}

// Reads go through a read-ahead window: texts of every size, read in file
// order, backwards and after rewrites in place, come back as written.
TEST_F(MemoFileTest, ReadsStayExactThroughTheReadAheadWindow) {
  std::vector<std::string> texts;
  for (size_t size : {1u, 503u, 504u, 505u, 4000u, 5000u, 70000u, 300000u, 12u, 9000u}) {
    for (int copy = 0; copy < 3; ++copy) {
      texts.push_back(std::string(size, static_cast<char>('a' + texts.size() % 26)));
    }
  }
  std::vector<uint32_t> blocks(texts.size());
  {
    auto m = Create();
    for (size_t i = 0; i < texts.size(); ++i) ASSERT_TRUE(m->Write(0, texts[i], &blocks[i]).ok());
    ASSERT_TRUE(m->Close().ok());
  }
  std::unique_ptr<MemoFile> m;
  ASSERT_TRUE(MemoFile::Open(path_, MemoFile::Layout::kDbase4, false, &m).ok());
  std::string text;
  for (size_t i = 0; i < texts.size(); ++i) {
    ASSERT_TRUE(m->Read(blocks[i], &text).ok());
    EXPECT_EQ(text, texts[i]) << "memo " << i;
  }
  for (size_t i = texts.size(); i-- > 0;) {
    ASSERT_TRUE(m->Read(blocks[i], &text).ok());
    EXPECT_EQ(text, texts[i]) << "memo " << i << " read backwards";
  }
  // A rewrite in place lands inside the window the reads before it filled.
  for (size_t i = 0; i + 1 < texts.size(); i += 2) {
    ASSERT_TRUE(m->Read(blocks[i + 1], &text).ok());
    uint32_t again = 0;
    ASSERT_TRUE(m->Write(blocks[i], "rewritten " + std::to_string(i), &again).ok());
    ASSERT_EQ(again, blocks[i]);
    texts[i] = "rewritten " + std::to_string(i);
    ASSERT_TRUE(m->Read(blocks[i], &text).ok());
    EXPECT_EQ(text, texts[i]);
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    ASSERT_TRUE(m->Read(blocks[i], &text).ok());
    EXPECT_EQ(text, texts[i]) << "memo " << i << " after the rewrites";
  }
}

// A table with two memo fields whose memos were stored field by field is
// read in two places at once: each place keeps its own growing window, so
// the scan costs a few reads, not one per memo.
TEST_F(MemoFileTest, InterleavedScansKeepTheirOwnWindows) {
  constexpr int kMemos = 300;
  std::vector<uint32_t> first(kMemos), second(kMemos);
  const auto text = [](char field, int i) {
    return std::string(1, field) + std::to_string(i) + std::string(400 + i % 200, field);
  };
  {
    auto m = Create();
    for (int i = 0; i < kMemos; ++i) ASSERT_TRUE(m->Write(0, text('a', i), &first[i]).ok());
    for (int i = 0; i < kMemos; ++i) ASSERT_TRUE(m->Write(0, text('b', i), &second[i]).ok());
    ASSERT_TRUE(m->Close().ok());
  }
  testing::FaultEnv env;
  ScopedEnv scoped(&env);
  std::unique_ptr<MemoFile> m;
  ASSERT_TRUE(MemoFile::Open(path_, MemoFile::Layout::kDbase4, true, &m).ok());
  const int before = env.calls(testing::FaultOp::kRead);
  std::string got;
  for (int i = 0; i < kMemos; ++i) {
    ASSERT_TRUE(m->Read(first[i], &got).ok());
    ASSERT_EQ(got, text('a', i));
    ASSERT_TRUE(m->Read(second[i], &got).ok());
    ASSERT_EQ(got, text('b', i));
  }
  // About 190 KB a field, read in windows that double from 4 KB.
  EXPECT_LE(env.calls(testing::FaultOp::kRead) - before, 20);
}

TEST_F(MemoFileTest, ReadsDbase3Memos) {
  std::string b(512, '\0');
  b[0] = 3;
  b[16] = 3;
  b += "old style memo\x1A\x1A";
  b.resize(1024, '\0');
  b += std::string(600, 'y') + "\x1A\x1A";
  b.resize(2048, '\0');
  ASSERT_TRUE(WriteStringToFile(path_, b).ok());
  std::unique_ptr<MemoFile> m;
  ASSERT_TRUE(MemoFile::Open(path_, MemoFile::Layout::kDbase3, true, &m).ok());
  std::string text;
  ASSERT_TRUE(m->Read(1, &text).ok());
  EXPECT_EQ(text, "old style memo");
  ASSERT_TRUE(m->Read(2, &text).ok());
  EXPECT_EQ(text, std::string(600, 'y'));
}

TEST_F(MemoFileTest, WritesDbase3MemosForDbase3Tables) {
  std::unique_ptr<MemoFile> m;
  ASSERT_TRUE(MemoFile::Create(path_, MemoFile::Layout::kDbase3, "t", &m).ok());
  uint32_t a = 0, b = 0;
  ASSERT_TRUE(m->Write(0, "three", &a).ok());
  ASSERT_TRUE(m->Write(a, "rewritten", &b).ok());
  EXPECT_EQ(b, a + 1);  // dBASE III memos have no length to reuse blocks by
  std::string text;
  ASSERT_TRUE(m->Read(b, &text).ok());
  EXPECT_EQ(text, "rewritten");
  ASSERT_TRUE(m->Close().ok());
  std::string bytes = Bytes();
  EXPECT_EQ(bytes[16], 0x03);
  EXPECT_EQ(bytes.substr(512 * b, 11), "rewritten\x1A\x1A");
}

}  // namespace
}  // namespace dbup::xbase
