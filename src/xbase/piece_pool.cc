#include "xbase/piece_pool.h"

#include <algorithm>
#include <new>

#include "platform/memory.h"

namespace dbup::xbase {

namespace {
// Large chunks start on a large page's boundary: only whole aligned pages
// can be large ones.
constexpr std::align_val_t kLargeAlignment{kLargePageBytes};
}  // namespace

PiecePool::~PiecePool() {
  for (const Chunk& c : chunks_) {
    if (c.large) {
      ::operator delete[](c.data, kLargeAlignment);
    } else {
      delete[] c.data;
    }
  }
}

char* PiecePool::Take() {
  if (!free_.empty()) {
    char* p = free_.back();
    free_.pop_back();
    return p;
  }
  if (chunks_.empty() || chunks_.back().bytes - used_ < piece_) {
    // Each chunk as large as all before it: a cache that grows to n bytes
    // asks for memory about log(n) times. Pieces too big to share a large
    // block take a chunk each.
    Chunk c{nullptr, 0, false};
    const size_t want = std::max(piece_ * 8, total_);
    if (piece_ > kLargePageBytes / 8) {
      c = {new (std::nothrow) char[piece_], piece_, false};
    } else if (want >= kLargePageBytes) {
      c = {static_cast<char*>(::operator new[](kLargePageBytes, kLargeAlignment, std::nothrow)),
           kLargePageBytes, true};
      AdviseLargeWorkArea(c.data, c.bytes);
    } else {
      c = {new (std::nothrow) char[want], want, false};
    }
    if (c.data == nullptr) return nullptr;
    chunks_.push_back(c);
    total_ += c.bytes;
    used_ = 0;
  }
  char* p = chunks_.back().data + used_;
  used_ += piece_;
  return p;
}

}  // namespace dbup::xbase
