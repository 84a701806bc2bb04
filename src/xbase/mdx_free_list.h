// MdxFreeList: the free blocks of an .mdx file, as its MdxFile hands them
// out and takes them back.
//
// On disk the header names the first free block and each free block the
// next one at its offset 4. Blocks freed while the file is open are kept
// here, unlinked, and handed out again lowest first: neither freeing a block
// nor reusing it costs a read or a write, and a merge's new tree lands on
// runs of neighbouring blocks that go out in large writes. Flushing chains
// the unlinked blocks in front of the list on disk (Links, then Linked).
// Of the chain on disk this knows the part it linked; the rest, as the file
// was opened with it, is followed block by block by the caller (rest_head).
//
// Not thread-safe; one per MdxFile.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace dbup::xbase {

class MdxFreeList {
 public:
  // The chain as the header gives it: its first block and its length.
  void Reset(uint32_t head, uint32_t count);

  // Every free block, linked or not.
  uint64_t count() const {
    return unlinked_.size() + chained_.size() + (rest_head_ != 0 ? rest_count_ : 0);
  }
  // The header's first free block once the unlinked ones are linked.
  uint32_t head() const { return chained_.empty() ? rest_head() : chained_.back(); }

  // A block that no tree uses any more.
  void Add(uint32_t page);
  // The lowest unlinked block, else the first of the known chain; 0 when
  // neither is left (the unread chain may still hold some: rest_head).
  uint32_t TakeKnown();

  // The first block of the chain's unread part; 0 when there is none.
  uint32_t rest_head() const { return rest_count_ > 0 ? rest_head_ : 0; }
  // That block was read and handed out; it named `next`.
  void TakeRest(uint32_t next);
  // The unread chain could not be followed: its blocks are given up.
  void DropRest() { rest_head_ = rest_count_ = 0; }

  // The writes that chain the unlinked blocks in front of the list: each
  // block with the page it is to name, in increasing page order.
  void Links(std::vector<std::pair<uint32_t, uint32_t>>* links);
  // Those writes are done: the blocks now lead the chain on disk.
  void Linked();

 private:
  std::vector<uint32_t> unlinked_;  // a heap, lowest on top
  std::vector<uint32_t> chained_;   // the chain's known part, its first block last
  uint32_t rest_head_ = 0;
  uint32_t rest_count_ = 0;
};

}  // namespace dbup::xbase
