// RecordCache: buffered access to the fixed-length records of a .dbf file.
//
// Holds two windows of consecutive records in memory: one for reads and
// rewrites where the table is being read, and a tail for records appended
// past the end of the file. Besides, the groups of records that jumps (index
// seeks) read stay in memory, up to a bound, so seeks that come back to them
// read no file. Reads inside a window or group are copies; a write inside
// a window, or right after its end (sequential append or rewrite), only
// marks it dirty. The dirty part is written back in one call when its window
// moves or on Flush, so sequential work costs one system call per window,
// not one per record; and a walk that appends as it goes (seek a claim's
// rows, add one) does not move the read window to the end and back each time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/env.h"
#include "platform/status.h"
#include "xbase/piece_pool.h"

namespace dbup::xbase {

class RecordCache {
 public:
  RecordCache(File* file, uint32_t header_length, uint32_t record_length, size_t window_bytes);

  // Records are numbered from 1; the caller keeps recno within the table.
  Status Read(uint32_t recno, char* record);
  // Record recno and those after it in the same window, without a copy:
  // *records points at recno's bytes and *count (1 or more) records lie
  // there, until the cache is next used.
  Status View(uint32_t recno, const char** records, uint32_t* count);
  Status Write(uint32_t recno, const char* record);
  // Writes back what is dirty; the windows stay valid.
  Status Flush();
  // Forgets both windows (after the file was changed behind the cache).
  void Invalidate();

  // The number of records the file holds below the cache's knowledge, used
  // to know how far a window read can go.
  void set_records_on_disk(uint32_t count) { records_on_disk_ = count; }

 private:
  struct Window {
    // Not cleared: only the records it holds are read, and pages are
    // touched only as records fill them.
    std::unique_ptr<char[]> buffer;
    uint32_t first = 0;                   // recno of the first record; 0 = empty
    uint32_t count = 0;                   // records held
    uint32_t dirty_lo = 0, dirty_hi = 0;  // dirty range [lo, hi) relative to first

    bool Contains(uint32_t recno) const {
      return first != 0 && recno >= first && recno < first + count;
    }
    bool Overlaps(uint32_t from, uint32_t n) const {
      return first != 0 && from < first + count && first < from + n;
    }
    void Clear() { first = count = dirty_lo = dirty_hi = 0; }
  };

  // A cached group of group_records_ records, aligned on record numbers.
  struct Group {
    char* data = nullptr;  // a piece of group_pieces_
    uint32_t number = 0;   // (first recno - 1) / group_records_
    uint32_t count = 0;    // records held
    bool referenced = false;
  };

  Status Load(uint32_t recno);
  // Room for a window's records, not cleared (see Window::buffer).
  std::unique_ptr<char[]> NewBuffer() const {
    return std::unique_ptr<char[]>(new char[static_cast<size_t>(capacity_) * record_length_]);
  }
  // The cached copy of record recno, or null.
  char* InGroup(uint32_t recno);
  // Keeps a copy of the records the window holds, which begin a group.
  void KeepGroup(const Window& w);
  Status FlushWindow(Window& w);
  // Stores the record in w at recno, which w holds or extends.
  void Put(Window& w, uint32_t recno, const char* record);
  bool Extends(const Window& w, uint32_t recno) const {
    return w.first != 0 && recno == w.first + w.count && w.count < capacity_;
  }
  uint64_t OffsetOf(uint32_t recno) const {
    return header_length_ + static_cast<uint64_t>(recno - 1) * record_length_;
  }

  File* file_;
  uint32_t header_length_;
  uint32_t record_length_;
  uint32_t capacity_;  // records per window
  Window main_;
  Window tail_;  // only ever past the records the file held when it began
  uint32_t records_on_disk_ = 0;
  uint32_t group_records_;
  PiecePool group_pieces_;               // the groups' records
  std::vector<uint32_t> slot_of_group_;  // by group number: slot + 1, 0 = none
  std::vector<Group> groups_;            // evicted by the clock
  size_t group_hand_ = 0;
};

}  // namespace dbup::xbase
