// MemoFile: the .dbt file that holds a table's memo texts.
//
// dBASE IV layout (tables 0x8B): a header block giving the next free block
// and the block size; each memo starts on a block boundary with FF FF 08 00
// and a length that counts those 8 header bytes. dBASE III layout (0x83):
// 512-byte blocks, the text ended by 0x1A 0x1A, no length.
//
// Every read is bounds-checked against the file, so a damaged .dbt gives a
// Corruption status, never a wild read. Block 0 is the header; a memo number
// of 0 means "no memo".
//
// New memos are collected in a write-behind buffer and written in large
// pieces on Flush, on Close or when the buffer is full, so copying many
// memos costs few system calls; the header's next-free block is written on
// Flush and Close.
// Reads go through read-ahead windows, each of which grows while memos are
// read onward from it (as a scan in record order reads them) and starts small
// again on a jump, so a scan costs few reads and a seek little more than one.
// There are a few, as a table with several memo fields whose memos were
// stored field by field is read in several places at once; every write drops
// them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/status.h"

namespace dbup::xbase {

class MemoFile {
 public:
  enum class Layout { kDbase4, kDbase3 };

  // Creates an empty memo file (header block only); base_name goes into
  // the dBASE IV header.
  static Status Create(const std::string& path, Layout layout, std::string_view base_name,
                       std::unique_ptr<MemoFile>* memo);
  static Status Open(const std::string& path, Layout layout, bool read_only,
                     std::unique_ptr<MemoFile>* memo);

  ~MemoFile();
  MemoFile(const MemoFile&) = delete;
  MemoFile& operator=(const MemoFile&) = delete;

  // The text of the memo starting at block (> 0).
  Status Read(uint32_t block, std::string* text);
  // Stores text and sets *block to where it now starts. old_block (0 for
  // none) is the memo the field held: its blocks are reused when the new
  // text fits in them, otherwise the text goes to new blocks at the end.
  // Empty text stores nothing and gives block 0.
  Status Write(uint32_t old_block, std::string_view text, uint32_t* block);

  // Writes buffered memos and the header.
  Status Flush();
  Status Close();
  uint32_t block_size() const { return block_size_; }
  Layout layout() const { return layout_; }

 private:
  MemoFile(std::unique_ptr<File> file, Layout layout, uint32_t block_size, uint64_t size,
           bool read_only);

  Status ReadDbase4(uint32_t block, std::string* text);
  Status ReadDbase3(uint32_t block, std::string* text);
  // Blocks taken by the dBASE IV memo at block, 0 when it is not a sound memo.
  uint32_t Dbase4Blocks(uint32_t block);
  Status WriteNextFree(uint32_t next);
  struct Window {
    std::string bytes;  // its first len bytes are the file's from at on
    size_t len = 0;     // 0: empty
    uint64_t at = 0;
    size_t span = 0;    // how much its next fill reads
    uint64_t used = 0;  // when it was last read, for the choice of a window to refill
  };

  // Reads through the write-behind buffer and the read-ahead windows.
  Status ReadBytes(uint64_t at, size_t n, char* buf, size_t* got);
  // Fills a window with the bytes from at on: the one the read continues,
  // grown, or else the least recently read one, at its smallest.
  Status FillWindow(uint64_t at, size_t n, Window** filled);
  Status WriteFile(uint64_t at, const char* data, size_t n);
  // Writes the buffered memos; the header waits for Flush or Close.
  Status WritePending();
  // Puts bytes (or, for none, `zeros` zero bytes) into the buffer at off,
  // which is at most its size, and returns where they end.
  size_t PutPending(size_t off, std::string_view bytes, size_t zeros = 0);

  std::unique_ptr<File> file_;
  Layout layout_;
  uint32_t block_size_;
  uint64_t size_;  // file length in bytes, buffered memos included
  bool read_only_;
  std::string pending_;  // buffered bytes that belong at pending_at_
  uint64_t pending_at_ = 0;
  bool header_dirty_ = false;
  std::string scratch_;  // a memo rewritten in place on disk
  static constexpr size_t kWindowMin = 4096;
  static constexpr size_t kWindowMax = 256 * 1024;
  std::array<Window, 4> windows_;
  uint64_t reads_ = 0;  // the clock of Window::used
};

}  // namespace dbup::xbase
