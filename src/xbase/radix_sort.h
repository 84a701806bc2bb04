// Stable least-significant-byte-first radix sort by the top bytes of a
// 64-bit value, for the index's key sorts. A byte that is the same in every
// element costs no pass: keys often share their leading blanks or year.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace dbup::xbase {

// Sorts a[0, n) stably by the top `bytes` bytes (1 to 8) of value(a[i]),
// using scratch[0, n); returns whichever of a and scratch holds the result.
template <typename T, typename Value>
T* RadixSortTopBytes(T* a, T* scratch, size_t n, size_t bytes, const Value& value) {
  if (n == 0) return a;
  uint32_t counts[8][256] = {};
  for (size_t i = 0; i < n; ++i) {
    const uint64_t v = value(a[i]);
    for (size_t b = 0; b < bytes; ++b) ++counts[b][(v >> (56 - 8 * b)) & 0xFF];
  }
  T* from = a;
  T* to = scratch;
  for (size_t b = bytes; b-- > 0;) {
    const int shift = static_cast<int>(56 - 8 * b);
    uint32_t* c = counts[b];
    if (c[(value(from[0]) >> shift) & 0xFF] == n) continue;
    uint32_t at = 0;
    for (int d = 0; d < 256; ++d) {
      const uint32_t k = c[d];
      c[d] = at;
      at += k;
    }
    for (size_t i = 0; i < n; ++i) to[c[(value(from[i]) >> shift) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  return from;
}

}  // namespace dbup::xbase
