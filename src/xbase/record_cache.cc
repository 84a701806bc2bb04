#include "xbase/record_cache.h"

#include <algorithm>
#include <cstring>

namespace dbup::xbase {

namespace {
// What the groups of seeks may hold, per table.
constexpr size_t kGroupBytes = 32u << 20;
}  // namespace

RecordCache::RecordCache(File* file, uint32_t header_length, uint32_t record_length,
                         size_t window_bytes)
    : file_(file),
      header_length_(header_length),
      record_length_(record_length),
      capacity_(static_cast<uint32_t>(std::max<size_t>(1, window_bytes / record_length))),
      group_records_(std::min(capacity_, std::max<uint32_t>(1, 4096 / record_length_))),
      group_pieces_(static_cast<size_t>(group_records_) * record_length_) {
  main_.buffer = NewBuffer();
  // The tail is sized on its first use: tables that never append do without.
}

void RecordCache::Invalidate() {
  main_.Clear();
  tail_.Clear();
  slot_of_group_.clear();
  for (const Group& g : groups_) group_pieces_.Give(g.data);
  groups_.clear();
  group_hand_ = 0;
}

char* RecordCache::InGroup(uint32_t recno) {
  if (groups_.empty()) return nullptr;  // no division for the tables no seek reached
  const uint32_t number = (recno - 1) / group_records_;
  if (number >= slot_of_group_.size() || slot_of_group_[number] == 0) return nullptr;
  Group& g = groups_[slot_of_group_[number] - 1];
  const uint32_t i = recno - 1 - number * group_records_;
  if (i >= g.count) return nullptr;
  g.referenced = true;
  return g.data + static_cast<size_t>(i) * record_length_;
}

void RecordCache::KeepGroup(const Window& w) {
  const uint32_t number = (w.first - 1) / group_records_;
  const uint32_t count = std::min(w.count, group_records_);  // what a piece holds
  const size_t bytes = static_cast<size_t>(count) * record_length_;
  if (number >= slot_of_group_.size()) slot_of_group_.resize(static_cast<size_t>(number) + 1, 0);
  size_t slot;
  if (slot_of_group_[number] != 0) {
    slot = slot_of_group_[number] - 1;
  } else if (groups_.size() * group_records_ * record_length_ < kGroupBytes) {
    char* data = group_pieces_.Take();
    if (data == nullptr) return;  // only a cache: the records are read again when sought
    slot = groups_.size();
    groups_.emplace_back();
    groups_.back().data = data;
  } else {
    for (;; group_hand_ = (group_hand_ + 1) % groups_.size()) {
      Group& g = groups_[group_hand_];
      if (!g.referenced) break;
      g.referenced = false;
    }
    slot = group_hand_;
    group_hand_ = (group_hand_ + 1) % groups_.size();
    slot_of_group_[groups_[slot].number] = 0;
  }
  Group& g = groups_[slot];
  std::memcpy(g.data, w.buffer.get(), bytes);
  g.number = number;
  g.count = count;
  g.referenced = true;
  slot_of_group_[number] = static_cast<uint32_t>(slot + 1);
}

Status RecordCache::FlushWindow(Window& w) {
  if (w.dirty_hi <= w.dirty_lo) return Status::OK();
  Status s = file_->WriteAt(OffsetOf(w.first + w.dirty_lo),
                            w.buffer.get() + static_cast<size_t>(w.dirty_lo) * record_length_,
                            static_cast<size_t>(w.dirty_hi - w.dirty_lo) * record_length_);
  if (!s.ok()) return s;
  records_on_disk_ = std::max(records_on_disk_, w.first + w.dirty_hi - 1);
  w.dirty_lo = w.dirty_hi = 0;
  return Status::OK();
}

Status RecordCache::Flush() {
  Status s = FlushWindow(main_);
  if (s.ok()) s = FlushWindow(tail_);
  return s;
}

Status RecordCache::Load(uint32_t recno) {
  // Reading on from the window's end is a scan and gets a whole window; a
  // jump elsewhere (an index seek) gets a few records, not the whole window.
  bool scan = main_.first != 0 && recno == main_.first + main_.count;
  uint32_t limit = scan ? capacity_ : group_records_;
  Status s = FlushWindow(main_);
  if (!s.ok()) return s;
  main_.Clear();
  if (recno > records_on_disk_)
    return Status::Corruption("record " + std::to_string(recno) + " is not in the file");
  const uint32_t wanted = recno;
  if (!scan) recno -= (recno - 1) % group_records_;  // the group that holds it
  uint32_t n = std::min(limit, records_on_disk_ - recno + 1);
  // One copy of a record only: the tail gives up what the new window reads.
  if (tail_.Overlaps(recno, n)) {
    s = FlushWindow(tail_);
    if (!s.ok()) return s;
    tail_.Clear();
  }
  size_t want = static_cast<size_t>(n) * record_length_;
  size_t got = 0;
  s = file_->ReadAt(OffsetOf(recno), want, main_.buffer.get(), &got);
  if (!s.ok()) return s;
  main_.first = recno;
  main_.count = static_cast<uint32_t>(got / record_length_);
  if (!main_.Contains(wanted)) {
    main_.Clear();
    return Status::Corruption("record " + std::to_string(wanted) + " is cut short in the file");
  }
  if (!scan) KeepGroup(main_);
  return Status::OK();
}

Status RecordCache::Read(uint32_t recno, char* record) {
  const char* at = nullptr;
  uint32_t count = 0;
  Status s = View(recno, &at, &count);
  if (s.ok()) std::memcpy(record, at, record_length_);
  return s;
}

Status RecordCache::View(uint32_t recno, const char** records, uint32_t* count) {
  const Window* w = main_.Contains(recno) ? &main_ : tail_.Contains(recno) ? &tail_ : nullptr;
  if (w == nullptr) {
    if (const char* kept = InGroup(recno)) {
      *records = kept;
      *count = 1;
      return Status::OK();
    }
    Status s = Load(recno);
    if (!s.ok()) return s;
    w = &main_;
  }
  const uint32_t i = recno - w->first;
  *records = w->buffer.get() + static_cast<size_t>(i) * record_length_;
  *count = w->count - i;
  return Status::OK();
}

void RecordCache::Put(Window& w, uint32_t recno, const char* record) {
  if (recno == w.first + w.count) ++w.count;
  const uint32_t i = recno - w.first;
  std::memcpy(w.buffer.get() + static_cast<size_t>(i) * record_length_, record, record_length_);
  if (w.dirty_hi <= w.dirty_lo) {
    w.dirty_lo = i;
    w.dirty_hi = i + 1;
  } else {
    w.dirty_lo = std::min(w.dirty_lo, i);
    w.dirty_hi = std::max(w.dirty_hi, i + 1);
  }
}

Status RecordCache::Write(uint32_t recno, const char* record) {
  // A record lives in at most one window: the one holding it, else the one
  // it extends.
  Window* w = main_.Contains(recno)   ? &main_
              : tail_.Contains(recno) ? &tail_
              : Extends(main_, recno) ? &main_
              : Extends(tail_, recno) ? &tail_
                                      : nullptr;
  if (w == nullptr) {
    // A fresh window of just this record; later sequential writes extend
    // it. Past the file's end it is the tail, so the read window stays.
    w = recno > records_on_disk_ ? &tail_ : &main_;
    Status s = FlushWindow(*w);
    if (!s.ok()) return s;
    if (w->buffer == nullptr) w->buffer = NewBuffer();
    w->Clear();
    w->first = recno;
  }
  Put(*w, recno, record);
  if (char* kept = InGroup(recno)) std::memcpy(kept, record, record_length_);
  return Status::OK();
}

}  // namespace dbup::xbase
