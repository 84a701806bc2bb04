// PiecePool: pieces of one size for the entries of a cache, cut from chunks
// that grow as the cache does. A small cache takes little memory; a large
// one sits in large blocks that the system can back with large pages (see
// platform/memory.h), which random look-ups reach much faster.
#pragma once

#include <cstddef>
#include <vector>

namespace dbup::xbase {

class PiecePool {
 public:
  explicit PiecePool(size_t piece_bytes) : piece_(piece_bytes) {}
  ~PiecePool();
  PiecePool(const PiecePool&) = delete;
  PiecePool& operator=(const PiecePool&) = delete;

  size_t piece_bytes() const { return piece_; }
  // A piece, its contents unspecified; null when memory runs out.
  char* Take();
  // Takes back a piece that Take gave; it is handed out again.
  void Give(char* piece) { free_.push_back(piece); }

 private:
  struct Chunk {
    char* data;
    size_t bytes;
    bool large;  // one large page, aligned
  };

  size_t piece_;
  std::vector<Chunk> chunks_;
  std::vector<char*> free_;
  size_t used_ = 0;   // bytes of chunks_.back() handed out
  size_t total_ = 0;  // bytes of all chunks
};

}  // namespace dbup::xbase
