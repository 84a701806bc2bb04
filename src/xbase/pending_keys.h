// PendingKeys: one tag's keys of the records appended since the tag was last
// read, held back from its B-tree.
//
// An append stores a blank record and then, when the record is written, its
// real one; kept in the tree at once, that is an insert, a removal and a
// second insert per tag and record, each a walk from the root. Held here, a
// record's key is simply replaced until the tag is next needed, and then all
// of them go into the tree in key order, where consecutive inserts find
// their leaves already in the cache. MdxFile owns one per tag and empties it
// into the tree before anything reads that tag.
//
// Slot i belongs to record first() + i: appends come in record order, so
// the slots need no search. Not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/coding.h"
#include "platform/memory.h"
#include "xbase/index_key.h"

namespace dbup::xbase {

class PendingKeys {
 public:
  bool empty() const { return count_ == 0; }
  // Whether record recno has a slot (in the tag or not).
  bool Holds(uint32_t recno) const { return recno >= first_ && recno - first_ < count_; }
  // Whether Add(recno, ...) may follow: the slots are empty or recno is the
  // record right after the last one.
  bool Follows(uint32_t recno) const { return count_ == 0 || recno == first_ + count_; }
  // Bytes the held keys take, for the caller's memory bound.
  size_t bytes() const { return keys_.size(); }
  // Room for the keys of this many records, of key_length bytes each,
  // taken at once rather than by doubling, which would copy and touch every
  // key twice.
  void Reserve(size_t records, size_t key_length) {
    ReserveWorkArea(&keys_, records * key_length);
    included_.reserve(records);
  }

  // A slot for record recno (see Follows); `included`: the record is in the
  // tag (its FOR condition admits it), with this key of key_length bytes.
  void Add(uint32_t recno, std::string_view key, bool included);
  // Replaces the key of a record that has a slot.
  void Set(uint32_t recno, std::string_view key, bool included);
  // Sort's work space: the tags of an index are sorted one at a time and
  // share it, so its memory is touched once, not once per tag.
  struct Head {
    uint64_t prefix;  // the first eight sortable bytes as a number
    uint32_t slot;
  };
  struct SortSpace {
    std::vector<Head> heads, spare;
    std::string sortable;
  };
  // Puts the slots of records in the tag into the tag's order: by key as
  // `type` and `descending` order them, equal keys by record number. Then,
  // until `space` is used again, sorted_count() slots follow as
  // sorted_slot(0...), each with its key in sortable form (memcmp order;
  // see AppendSortableKey), inverted for a descending tag.
  void Sort(KeyType type, bool descending, SortSpace* space);
  size_t sorted_count() const { return sorted_ == nullptr ? 0 : sorted_->heads.size(); }
  uint32_t sorted_slot(size_t k) const { return sorted_->heads[k].slot; }
  // The first eight bytes of sortable(k) as a number (see Prefix).
  uint64_t sorted_prefix(size_t k) const { return sorted_->heads[k].prefix; }
  // The first eight bytes of a sortable key, zeros past its end, as a
  // number: prefixes compare as the keys' first eight bytes do.
  static uint64_t Prefix(std::string_view sortable) {
    // Asked for every key a merge passes: most keys are long enough for one load.
    if (sortable.size() >= 8) return DecodeBigEndian64(sortable.data());
    const unsigned char* p = reinterpret_cast<const unsigned char*>(sortable.data());
    const size_t n = sortable.size();
    uint64_t h = 0;
    for (size_t b = 0; b < 8; ++b) h = (h << 8) | (b < n ? p[b] : 0);
    return h;
  }
  std::string_view sortable(size_t k) const {
    const char* keys = sortable_length_ == 0 ? keys_.data() : sorted_->sortable.data();
    const size_t length = sortable_length_ == 0 ? key_length_ : sortable_length_;
    return std::string_view(keys + static_cast<size_t>(sorted_slot(k)) * length, length);
  }
  std::string_view key(uint32_t slot) const {
    return std::string_view(keys_.data() + static_cast<size_t>(slot) * key_length_, key_length_);
  }
  uint32_t recno(uint32_t slot) const { return first_ + slot; }
  // The highest record number with a slot, while there are slots.
  uint32_t last_recno() const { return first_ + count_ - 1; }
  // Asks for the stored key of sorted slot k ahead of its use: taken in key
  // order, the keys lie scattered over the slots, each a cache miss.
  void Prefetch(size_t k) const {
    __builtin_prefetch(keys_.data() + static_cast<size_t>(sorted_slot(k)) * key_length_);
  }
  // Marks a slot's key as gone into the tree.
  void Drop(uint32_t slot) { included_[slot] = 0; }
  // Empties the slots; the memory stays for the next ones.
  void Clear();

 private:
  // Room for n items in a string or vector; its pages may be large ones (see
  // AdviseLargeWorkArea): filled anew for each batch of held keys, small
  // pages cost a page fault per 4 KiB, on some systems as much as the work.
  // Advised once, when taken: keys go back to the tree as often as every
  // append (a seek between appends), and the advice is a system call.
  template <typename Container>
  static void ReserveWorkArea(Container* c, size_t n) {
    const size_t capacity = c->capacity();
    c->reserve(n);
    if (c->capacity() != capacity)
      AdviseLargeWorkArea(c->data(), c->capacity() * sizeof(*c->data()));
  }
  void SortHeads(size_t prefix_bytes);
  static void SortTail(const char* base, size_t length, size_t offset, Head* a, Head* scratch,
                       size_t n);

  uint32_t first_ = 0;
  uint32_t count_ = 0;
  size_t key_length_ = 0;
  std::string keys_;               // count_ keys of key_length_ bytes
  std::vector<uint8_t> included_;  // per slot
  SortSpace* sorted_ = nullptr;    // Sort's result
  // Length of the sortable keys in sorted_->sortable, by slot, where the
  // stored ones do not sort by memcmp; 0: the stored keys sort as they are.
  size_t sortable_length_ = 0;
};

}  // namespace dbup::xbase
