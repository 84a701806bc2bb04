#include "xbase/pending_keys.h"

#include <algorithm>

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

std::vector<uint32_t> PendingKeys::SortedSlots(KeyType type, bool descending) const {
  std::vector<uint32_t> slots;
  slots.reserve(count_);
  for (uint32_t i = 0; i < count_; ++i) {
    if (included_[i]) slots.push_back(i);
  }
  // Stable: equal keys stay in record order, as the tree keeps them.
  std::stable_sort(slots.begin(), slots.end(), [&](uint32_t a, uint32_t b) {
    const int c = CompareKeys(type, key(a), key(b));
    return descending ? c > 0 : c < 0;
  });
  return slots;
}

void PendingKeys::Clear() {
  first_ = count_ = 0;
  keys_.clear();
  included_.clear();
}

}  // namespace dbup::xbase
