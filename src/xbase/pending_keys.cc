#include "xbase/pending_keys.h"

#include <algorithm>
#include <cstring>

#include "xbase/radix_sort.h"

namespace dbup::xbase {

void PendingKeys::Add(uint32_t recno, std::string_view key, bool included) {
  if (count_ == 0) {
    first_ = recno;
    key_length_ = key.size();
  }
  keys_.append(key.data(), key_length_);
  included_.push_back(included ? 1 : 0);
  ++count_;
}

void PendingKeys::Set(uint32_t recno, std::string_view key, bool included) {
  const uint32_t slot = recno - first_;
  std::memcpy(keys_.data() + static_cast<size_t>(slot) * key_length_, key.data(), key_length_);
  included_[slot] = included ? 1 : 0;
}

void PendingKeys::Sort(KeyType type, bool descending, SortSpace* space) {
  sorted_ = space;
  // Ascending character keys sort as they are stored; others get their
  // sortable form once, by slot.
  sortable_length_ = 0;
  if (type != KeyType::kChar || descending) {
    sortable_length_ = SortableKeyLength(type, key_length_);
    ReserveWorkArea(&space->sortable, static_cast<size_t>(count_) * sortable_length_);
    space->sortable.resize(static_cast<size_t>(count_) * sortable_length_);
    for (uint32_t i = 0; i < count_; ++i) {
      char* out = space->sortable.data() + static_cast<size_t>(i) * sortable_length_;
      WriteSortableKey(type, key(i), out);
      if (descending) {
        for (size_t b = 0; b < sortable_length_; ++b) out[b] = static_cast<char>(~out[b]);
      }
    }
  }
  const std::string& keys = sortable_length_ == 0 ? keys_ : space->sortable;
  const size_t length = sortable_length_ == 0 ? key_length_ : sortable_length_;
  const size_t prefix = std::min<size_t>(8, length);
  std::vector<Head>& heads = space->heads;
  heads.clear();
  ReserveWorkArea(&heads, count_);
  for (uint32_t i = 0; i < count_; ++i) {
    if (!included_[i]) continue;
    heads.push_back(
        {Prefix(std::string_view(keys.data() + static_cast<size_t>(i) * length, length)), i});
  }
  SortHeads(prefix);
}

// Equal sortable keys keep record order, as the tree does: the heads start
// in slot order, the radix passes are stable and ties go by slot.
void PendingKeys::SortHeads(size_t prefix_bytes) {
  const std::string& keys = sortable_length_ == 0 ? keys_ : sorted_->sortable;
  const size_t length = sortable_length_ == 0 ? key_length_ : sortable_length_;
  const char* base = keys.data();
  std::vector<Head>& heads = sorted_->heads;
  std::vector<Head>& spare = sorted_->spare;
  auto before = [&](const Head& a, const Head& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    const int c = std::memcmp(base + a.slot * length + prefix_bytes,
                              base + b.slot * length + prefix_bytes, length - prefix_bytes);
    return c != 0 ? c < 0 : a.slot < b.slot;
  };
  // Rows are often appended in key order already.
  if (std::is_sorted(heads.begin(), heads.end(), before)) return;
  if (heads.size() < 256) {
    std::sort(heads.begin(), heads.end(), before);
    return;
  }
  // By the prefix first, skipping the bytes all keys share (the leading
  // blanks of STR(), a common year).
  ReserveWorkArea(&spare, heads.size());
  spare.resize(heads.size());
  if (RadixSortTopBytes(heads.data(), spare.data(), heads.size(), 8,
                        [](const Head& h) { return h.prefix; }) != heads.data()) {
    heads.swap(spare);
  }
  if (length <= prefix_bytes) return;
  // Keys longer than the prefix: each run of equal prefixes by the rest.
  for (size_t i = 0; i < heads.size();) {
    size_t j = i + 1;
    while (j < heads.size() && heads[j].prefix == heads[i].prefix) ++j;
    if (j - i > 1) {
      const uint64_t prefix = heads[i].prefix;
      SortTail(base, length, prefix_bytes, heads.data() + i, spare.data() + i, j - i);
      for (size_t k = i; k < j; ++k) heads[k].prefix = prefix;
    }
    i = j;
  }
}

// a[0, n), in slot order where their keys are equal, agree on their keys'
// first `offset` bytes. A run of many equal keys (a blank or repeated
// field) would cost a comparison sort n log n calls of memcmp; by the next
// eight bytes at a time it costs a pass that finds nothing to move.
void PendingKeys::SortTail(const char* base, size_t length, size_t offset, Head* a, Head* scratch,
                           size_t n) {
  constexpr size_t kRadixMin = 64;
  auto tail = [&](const Head& h) { return base + static_cast<size_t>(h.slot) * length + offset; };
  if (n < kRadixMin) {
    std::sort(a, a + n, [&](const Head& x, const Head& y) {
      const int c = std::memcmp(tail(x), tail(y), length - offset);
      return c != 0 ? c < 0 : x.slot < y.slot;
    });
    return;
  }
  for (size_t k = 0; k < n; ++k)
    a[k].prefix = Prefix(std::string_view(tail(a[k]), length - offset));
  const Head* sorted = RadixSortTopBytes(a, scratch, n, 8, [](const Head& h) { return h.prefix; });
  if (sorted != a) std::copy(sorted, sorted + n, a);
  if (offset + 8 >= length) return;
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && a[j].prefix == a[i].prefix) ++j;
    if (j - i > 1) SortTail(base, length, offset + 8, a + i, scratch + i, j - i);
    i = j;
  }
}

void PendingKeys::Clear() {
  first_ = count_ = 0;
  keys_.clear();
  included_.clear();
  sorted_ = nullptr;
  sortable_length_ = 0;
}

}  // namespace dbup::xbase
