/*
 * Keeps an .mdx file's free blocks in three parts: a min-heap of blocks freed but not yet linked
 * on disk, a vector of chain blocks it has linked itself with the chain's head at the back, and a
 * count-limited unread remainder of the header's chain. TakeKnown serves the heap first, then the
 * known chain. A flush must call Links, write those pairs, then call Linked, which moves the
 * sorted heap onto the known chain with the lowest block as the new head.
 */
#include "xbase/mdx_free_list.h"

#include <algorithm>
#include <functional>

namespace dbup::xbase {

void MdxFreeList::Reset(uint32_t head, uint32_t count) {
  unlinked_.clear();
  chained_.clear();
  // A zero count and a zero head each zero the other, so rest_head() and count() agree that there
  // is no unread chain.
  rest_head_ = count > 0 ? head : 0;
  rest_count_ = head != 0 ? count : 0;
}

void MdxFreeList::Add(uint32_t page) {
  unlinked_.push_back(page);
  std::push_heap(unlinked_.begin(), unlinked_.end(), std::greater<uint32_t>());
}

uint32_t MdxFreeList::TakeKnown() {
  if (!unlinked_.empty()) {
    std::pop_heap(unlinked_.begin(), unlinked_.end(), std::greater<uint32_t>());
    const uint32_t page = unlinked_.back();
    unlinked_.pop_back();
    return page;
  }
  if (chained_.empty()) return 0;
  const uint32_t page = chained_.back();
  chained_.pop_back();
  return page;
}

void MdxFreeList::TakeRest(uint32_t next) {
  rest_head_ = next;
  if (--rest_count_ == 0 || next == 0) DropRest();
}

void MdxFreeList::Links(std::vector<std::pair<uint32_t, uint32_t>>* links) {
  links->clear();
  // Sorted upwards, the heap is still a heap.
  std::sort(unlinked_.begin(), unlinked_.end());
  for (size_t i = 0; i < unlinked_.size(); ++i) {
    links->emplace_back(unlinked_[i], i + 1 < unlinked_.size() ? unlinked_[i + 1] : head());
  }
}

void MdxFreeList::Linked() {
  std::sort(unlinked_.begin(), unlinked_.end());
  chained_.insert(chained_.end(), unlinked_.rbegin(), unlinked_.rend());
  unlinked_.clear();
}

}  // namespace dbup::xbase
