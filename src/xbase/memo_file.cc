/*
 * Reads and writes memo texts in a .dbt file, in dBASE IV form (length-prefixed) or dBASE III form
 * (0x1A-terminated). Appended memos collect in one write-behind buffer that holds the file's bytes
 * from pending_at_ on; memos rewritten in place on disk go straight out through scratch_. Reads
 * look in that buffer first, then in four least-recently-used read-ahead windows whose span
 * doubles while reads move onward. WriteFile empties every window before any write, so a window
 * never holds replaced bytes. Flush writes the buffer, then the header's next-free block derived
 * from size_.
 */
#include "xbase/memo_file.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "xbase/dbf_header.h"

namespace dbup::xbase {

namespace {

// Used for new files and always for dBASE III; Open takes a dBASE IV file's stored size instead
// when it is nonzero.
constexpr uint32_t kDefaultBlockSize = 512;
constexpr size_t kMemoHeaderSize = 8;
// dbfread returns a dBASE IV memo's stored length cut at the first 0x1F,
// so a 0x1F right after the text is what makes it return the text exactly.
constexpr char kTextEnd4 = 0x1F;
// Write stores two of these after a dBASE III text; ReadDbase3 stops at the first.
constexpr char kTextEnd3 = 0x1A;
// Once a Write leaves the buffer at 256 KiB or more, it is written out, which bounds the memory it
// takes.
constexpr size_t kPendingLimit = 256 * 1024;

// Rounds up: 513 bytes in 512-byte blocks take 2 blocks, 512 bytes take 1.
uint64_t BlocksFor(uint64_t bytes, uint32_t block_size) {
  return (bytes + block_size - 1) / block_size;
}

}  // namespace

MemoFile::MemoFile(std::unique_ptr<File> file, Layout layout, uint32_t block_size, uint64_t size,
                   bool read_only)
    : file_(std::move(file)),
      layout_(layout),
      block_size_(block_size),
      size_(size),
      read_only_(read_only) {}

// Close's status is lost here, so callers that need it call Close first; a second Close finds
// file_ null and returns OK.
MemoFile::~MemoFile() {
  Close();
}

// On a failed write the buffer is kept, so a later Flush writes it again.
Status MemoFile::WritePending() {
  if (pending_.empty()) return Status::OK();
  Status s = WriteFile(pending_at_, pending_.data(), pending_.size());
  if (!s.ok()) return s;
  pending_.clear();
  return Status::OK();
}

Status MemoFile::Flush() {
  if (file_ == nullptr) return Status::OK();
  Status s = WritePending();
  if (!s.ok()) return s;
  if (header_dirty_) {
    // size_ only grows to a block-aligned end in Write, so this is the block after the last memo:
    // 1536 bytes in 512-byte blocks gives block 3.
    s = WriteNextFree(static_cast<uint32_t>(size_ / block_size_));
    if (!s.ok()) return s;
    header_dirty_ = false;
  }
  return Status::OK();
}

Status MemoFile::Close() {
  if (file_ == nullptr) return Status::OK();
  Status s = Flush();
  // The file is closed even when the flush failed; the flush's error wins over the close's.
  Status c = file_->Close();
  file_.reset();
  return s.ok() ? c : s;
}

Status MemoFile::ReadBytes(uint64_t at, size_t n, char* buf, size_t* got) {
  *got = 0;
  if (!pending_.empty() && at + n > pending_at_) {
    // A read that starts inside the buffer is served from it alone; got may come out short, and it
    // is 0 when the read starts past the buffer's end.
    if (at >= pending_at_) {
      uint64_t off = at - pending_at_;
      if (off < pending_.size()) {
        *got = static_cast<size_t>(std::min<uint64_t>(n, pending_.size() - off));
        std::memcpy(buf, pending_.data() + off, *got);
      }
      return Status::OK();
    }
    // A read that starts before the buffer and runs into it: Flush puts both parts on disk and
    // empties the buffer, so the plain read below sees them.
    Status s = Flush();  // a read across the boundary: rare, keep it simple
    if (!s.ok()) return s;
  }
  // Reads of kWindowMax or more bypass the windows, which therefore never grow past kWindowMax.
  if (n >= kWindowMax) return file_->ReadAt(at, n, buf, got);
  Window* w = nullptr;
  for (Window& candidate : windows_) {
    // A window counts only when it covers the whole range asked for.
    if (candidate.len != 0 && at >= candidate.at && at + n <= candidate.at + candidate.len) {
      w = &candidate;
      break;
    }
  }
  if (w == nullptr) {
    Status s = FillWindow(at, n, &w);
    if (!s.ok()) return s;
  }
  // Stamps the window with the read clock; FillWindow refills the lowest stamp.
  w->used = ++reads_;
  // Near the end of the file a window is shorter than the read asked for, so got can be less than
  // n, or 0.
  if (at < w->at + w->len) {
    *got = static_cast<size_t>(std::min<uint64_t>(n, w->at + w->len - at));
    std::memcpy(buf, w->bytes.data() + (at - w->at), *got);
  }
  return Status::OK();
}

Status MemoFile::FillWindow(uint64_t at, size_t n, Window** filled) {
  Window* onward = nullptr;
  Window* oldest = &windows_[0];
  for (Window& w : windows_) {
    // A read that starts inside a window, or at most its span past its end, continues a scan. For
    // example, a window at 0 with len 4096 and span 4096, then a read at 6000 (≤ 8192): that
    // window is refilled from 6000 with span 8192.
    if (w.len != 0 && at >= w.at && at <= w.at + w.len + w.span) {
      onward = &w;
      break;
    }
    if (w.used < oldest->used) oldest = &w;
  }
  Window& w = onward != nullptr ? *onward : *oldest;
  // On a jump, the least recently read window restarts at kWindowMin.
  w.span = onward != nullptr ? std::min(w.span * 2, kWindowMax) : kWindowMin;
  // A read larger than the span is still read whole, since n is below kWindowMax here.
  const size_t want = std::max(w.span, n);
  if (w.bytes.size() < want) w.bytes.resize(want);
  // len is zeroed before the read, so a failed read leaves the window empty rather than stale.
  w.len = 0;
  size_t got = 0;
  Status s = file_->ReadAt(at, want, w.bytes.data(), &got);
  if (!s.ok()) return s;
  w.at = at;
  w.len = got;
  *filled = &w;
  return Status::OK();
}

Status MemoFile::WriteFile(uint64_t at, const char* data, size_t n) {
  // Any window could hold the bytes being overwritten, so all of them are dropped.
  for (Window& w : windows_) w.len = 0;
  return file_->WriteAt(at, data, n);
}

Status MemoFile::Create(const std::string& path, Layout layout, std::string_view base_name,
                        std::unique_ptr<MemoFile>* memo) {
  std::unique_ptr<File> file;
  Status s = Env::Current()->OpenFile(path, OpenMode::kCreate, &file);
  if (!s.ok()) return s;
  std::string header(kDefaultBlockSize, '\0');
  // The next free block is 1: the header fills block 0, so the first memo follows it.
  EncodeFixed32(header.data(), 1);
  if (layout == Layout::kDbase4) {
    // The name is cut to 8 characters and upper-cased.
    std::string name(base_name.substr(0, 8));
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::memcpy(header.data() + 8, name.data(), name.size());
    EncodeFixed16(header.data() + 20, static_cast<uint16_t>(kDefaultBlockSize));
  } else {
    header[16] = 0x03;
  }
  s = file->WriteAt(0, header.data(), header.size());
  if (!s.ok()) return s;
  // size starts at one block, so the first Write appends at block 1.
  memo->reset(new MemoFile(std::move(file), layout, kDefaultBlockSize, header.size(), false));
  return Status::OK();
}

Status MemoFile::Open(const std::string& path, Layout layout, bool read_only,
                      std::unique_ptr<MemoFile>* memo) {
  std::unique_ptr<File> file;
  Status s =
      Env::Current()->OpenFile(path, read_only ? OpenMode::kReadOnly : OpenMode::kReadWrite, &file);
  if (!s.ok()) return s;
  uint64_t size = 0;
  s = file->Size(&size);
  if (!s.ok()) return s;
  // 22 bytes reach the dBASE IV block-size field at 20..21; a file shorter than this is rejected
  // in either layout.
  char header[22] = {};
  size_t got = 0;
  s = file->ReadAt(0, sizeof(header), header, &got);
  if (!s.ok()) return s;
  if (got < sizeof(header))
    return Status::Corruption(path + ": memo file is shorter than its header");
  uint32_t block_size = kDefaultBlockSize;
  if (layout == Layout::kDbase4) {
    uint16_t stored = DecodeFixed16(header + 20);
    // A stored size of 0 means the default of 512.
    if (stored != 0) block_size = stored;
    // Below 16 bytes a block cannot hold a memo header and a terminator.
    if (block_size < 16) {
      return Status::Corruption(path + ": memo block size " + std::to_string(block_size) +
                                " is not valid");
    }
  }
  memo->reset(new MemoFile(std::move(file), layout, block_size, size, read_only));
  return Status::OK();
}

Status MemoFile::Read(uint32_t block, std::string* text) {
  text->clear();
  if (file_ == nullptr) return Status::IOError("memo file is closed");
  // Block 0 means no memo: empty text and OK.
  if (block == 0) return Status::OK();
  // The memo's first block must start inside the file.
  if (static_cast<uint64_t>(block) * block_size_ >= size_) {
    return Status::Corruption("memo block " + std::to_string(block) +
                              " lies past the end of the memo file");
  }
  return layout_ == Layout::kDbase4 ? ReadDbase4(block, text) : ReadDbase3(block, text);
}

Status MemoFile::ReadDbase4(uint32_t block, std::string* text) {
  uint64_t at = static_cast<uint64_t>(block) * block_size_;
  char head[kMemoHeaderSize];
  size_t got = 0;
  Status s = ReadBytes(at, sizeof(head), head, &got);
  if (!s.ok()) return s;
  if (got < sizeof(head))
    return Status::Corruption("memo block " + std::to_string(block) + " is cut short");
  if (static_cast<uint8_t>(head[0]) != 0xFF || static_cast<uint8_t>(head[1]) != 0xFF) {
    return Status::Corruption("memo block " + std::to_string(block) + " does not start a memo");
  }
  uint32_t length = DecodeFixed32(head + 4);
  // The length counts the 8 header bytes, so 8 means empty text; below 8, or an end past the file,
  // is corruption.
  if (length < kMemoHeaderSize || at + length > size_) {
    return Status::Corruption("memo at block " + std::to_string(block) + " claims " +
                              std::to_string(length) + " bytes, more than the memo file holds");
  }
  text->resize(length - kMemoHeaderSize);
  s = ReadBytes(at + kMemoHeaderSize, text->size(), text->data(), &got);
  if (!s.ok()) return s;
  if (got != text->size()) return Status::Corruption("memo file is cut short");
  return Status::OK();
}

Status MemoFile::ReadDbase3(uint32_t block, std::string* text) {
  uint64_t at = static_cast<uint64_t>(block) * block_size_;
  char buf[4096];
  // Reads 4 KiB at a time until the first 0x1A; bytes after it are not read.
  while (at < size_) {
    size_t got = 0;
    Status s = ReadBytes(at, sizeof(buf), buf, &got);
    if (!s.ok()) return s;
    if (got == 0) break;
    const char* end = static_cast<const char*>(std::memchr(buf, kTextEnd3, got));
    if (end != nullptr) {
      text->append(buf, static_cast<size_t>(end - buf));
      return Status::OK();
    }
    text->append(buf, got);
    at += got;
  }
  return Status::OK();  // a memo that runs to the end of the file ends there
}

uint32_t MemoFile::Dbase4Blocks(uint32_t block) {
  uint64_t at = static_cast<uint64_t>(block) * block_size_;
  // Anything not a sound memo gives 0, so Write appends at the end instead of reusing those
  // blocks.
  if (block == 0 || at >= size_) return 0;
  char head[kMemoHeaderSize];
  size_t got = 0;
  if (!ReadBytes(at, sizeof(head), head, &got).ok() || got < sizeof(head)) return 0;
  if (static_cast<uint8_t>(head[0]) != 0xFF || static_cast<uint8_t>(head[1]) != 0xFF) return 0;
  uint32_t length = DecodeFixed32(head + 4);
  if (length < kMemoHeaderSize || at + length > size_) return 0;
  // Only the blocks the memo surely owns: other writers need not reserve
  // room for our terminator byte.
  return static_cast<uint32_t>(BlocksFor(length, block_size_));
}

Status MemoFile::WriteNextFree(uint32_t next) {
  char buf[4];
  EncodeFixed32(buf, next);
  return WriteFile(0, buf, sizeof(buf));
}

Status MemoFile::Write(uint32_t old_block, std::string_view text, uint32_t* block) {
  *block = 0;
  if (file_ == nullptr) return Status::IOError("memo file is closed");
  if (read_only_) return Status::IOError("memo file is open read-only");
  // Empty text stores nothing; the old memo's blocks are left as they are.
  if (text.empty()) return Status::OK();

  // The memo as stored: a header (dBASE IV), the text, its terminator, and
  // zeros to the end of its last block.
  char head[kMemoHeaderSize] = {};
  size_t head_size = 0;
  std::string_view end;
  if (layout_ == Layout::kDbase4) {
    head[0] = static_cast<char>(0xFF);
    head[1] = static_cast<char>(0xFF);
    head[2] = 0x08;
    head[3] = 0x00;
    head_size = kMemoHeaderSize;
    end = std::string_view(&kTextEnd4, 1);
  } else {
    static constexpr char kEnd3[] = {kTextEnd3, kTextEnd3};
    end = std::string_view(kEnd3, sizeof(kEnd3));
  }
  const uint64_t stored = head_size + uint64_t{text.size()} + end.size();
  // Keeps the stored size, and so the dBASE IV length field, within 32 bits.
  if (stored > 0xFFFFFFF0u) return Status::InvalidArgument("memo text is too long");
  if (layout_ == Layout::kDbase4) {
    // Text of 10 bytes: length 18; stored 19 bytes (with the terminator), which is 1 block of 512,
    // padded 512.
    EncodeFixed32(head + 4, static_cast<uint32_t>(kMemoHeaderSize + text.size()));
  }
  uint64_t needed = BlocksFor(stored, block_size_);
  const size_t padded = static_cast<size_t>(needed * block_size_);

  uint32_t target = 0;
  // Reuse happens only for dBASE IV, and only when the new memo needs no more blocks than the old
  // one surely owns; a dBASE III memo's length is not known without reading it.
  if (layout_ == Layout::kDbase4 && old_block != 0 && needed <= Dbase4Blocks(old_block)) {
    target = old_block;
  } else {
    // New memos go after everything in the file; the header's next-free
    // value is not trusted (other writers keep free chains in it).
    uint64_t end_block = BlocksFor(size_, block_size_);
    // A file of zero length still keeps block 0 for the header.
    if (end_block == 0) end_block = 1;
    // The memo's last block must still have a 32-bit number.
    if (end_block + needed > 0xFFFFFFFFu) return Status::IOError("memo file is full");
    target = static_cast<uint32_t>(end_block);
  }
  uint64_t at = static_cast<uint64_t>(target) * block_size_;
  // An empty buffer starts at the appended memo's first byte.
  if (pending_.empty() && at >= size_) pending_at_ = at;
  // Appended memos, and rewrites of memos still in the buffer, stay in it.
  if ((!pending_.empty() || at >= size_) && at >= pending_at_) {
    size_t off = static_cast<size_t>(at - pending_at_);
    // A gap between the buffer's end and the target is zero-filled, so off meets PutPending's rule
    // of being at most the buffer's size.
    if (off > pending_.size()) pending_.resize(off, '\0');
    off = PutPending(off, std::string_view(head, head_size));
    off = PutPending(off, text);
    off = PutPending(off, end);
    PutPending(off, std::string_view(), padded - static_cast<size_t>(stored));
  } else {
    // A rewrite of a memo already on disk is built whole, padded to its blocks, and written at
    // once.
    scratch_.assign(head, head_size);
    scratch_.append(text);
    scratch_.append(end);
    scratch_.resize(padded, '\0');
    Status s = WriteFile(at, scratch_.data(), scratch_.size());
    if (!s.ok()) return s;
  }
  // Only growth moves size_, and it marks the header, so Flush records the new next-free block.
  if (at + padded > size_) {
    size_ = at + padded;
    header_dirty_ = true;
  }
  if (pending_.size() >= kPendingLimit) {
    Status s = WritePending();
    if (!s.ok()) return s;
  }
  *block = target;
  return Status::OK();
}

size_t MemoFile::PutPending(size_t off, std::string_view bytes, size_t zeros) {
  const size_t n = bytes.empty() ? zeros : bytes.size();
  // The bytes that overlap the buffer are overwritten and the rest appended: with a size of 100,
  // off 90 and n 20, 10 bytes are overwritten and 10 appended.
  const size_t over = std::min(n, pending_.size() - off);
  if (bytes.empty()) {
    std::memset(pending_.data() + off, 0, over);
    pending_.append(n - over, '\0');
  } else {
    std::memcpy(pending_.data() + off, bytes.data(), over);
    pending_.append(bytes.data() + over, n - over);
  }
  return off + n;
}

}  // namespace dbup::xbase
