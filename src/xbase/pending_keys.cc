#include "xbase/pending_keys.h"

#include <algorithm>
#include <cstring>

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
  keys_.replace(static_cast<size_t>(slot) * key_length_, key_length_, key.data(), key_length_);
  included_[slot] = included ? 1 : 0;
}

void PendingKeys::Sort(KeyType type, bool descending) {
  order_.clear();
  sortable_.clear();
  sortable_length_ = 0;
  sortable_.reserve(static_cast<size_t>(count_) * std::max<size_t>(key_length_, 12));
  for (uint32_t i = 0; i < count_; ++i) {
    if (!included_[i]) continue;
    const size_t at = sortable_.size();
    AppendSortableKey(type, key(i), &sortable_);
    if (sortable_length_ == 0) sortable_length_ = sortable_.size() - at;
    if (descending) {
      for (size_t b = at; b < sortable_.size(); ++b)
        sortable_[b] = static_cast<char>(~sortable_[b]);
    }
    order_.push_back(i);
  }
  // The first eight bytes as a number settle most comparisons without a
  // memcmp; equal sortable keys keep record order, as the tree does.
  std::vector<std::pair<uint64_t, uint32_t>> heads(order_.size());
  const size_t head = std::min<size_t>(8, sortable_length_);
  for (size_t k = 0; k < order_.size(); ++k) {
    const unsigned char* p =
        reinterpret_cast<const unsigned char*>(sortable_.data() + k * sortable_length_);
    uint64_t h = 0;
    for (size_t b = 0; b < 8; ++b) h = (h << 8) | (b < head ? p[b] : 0);
    heads[k] = {h, static_cast<uint32_t>(k)};
  }
  const char* base = sortable_.data();
  const size_t len = sortable_length_;
  auto before = [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    const int c =
        std::memcmp(base + a.second * len + head, base + b.second * len + head, len - head);
    return c != 0 ? c < 0 : a.second < b.second;
  };
  // Rows are often appended in key order already.
  if (std::is_sorted(heads.begin(), heads.end(), before)) return;
  std::sort(heads.begin(), heads.end(), before);
  // Lay the sortable keys out in sorted order too, so the merge reads them
  // in sequence.
  std::string sorted(sortable_.size(), '\0');
  std::vector<uint32_t> slots(order_.size());
  for (size_t k = 0; k < heads.size(); ++k) {
    std::memcpy(sorted.data() + k * len, base + heads[k].second * len, len);
    slots[k] = order_[heads[k].second];
  }
  sortable_.swap(sorted);
  order_.swap(slots);
}

void PendingKeys::Clear() {
  first_ = count_ = 0;
  keys_.clear();
  included_.clear();
  order_.clear();
  sortable_.clear();
}

}  // namespace dbup::xbase
