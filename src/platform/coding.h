// Little-endian fixed-width integers, the byte order of every file format the
// library reads or writes (dBASE tables, memos and indexes, PE resources).
// Bytes are taken one at a time so the code is right on any host and on
// unaligned offsets.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace dbup {

inline uint16_t DecodeFixed16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t DecodeFixed32(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint16_t DecodeFixed16(const char* p) {
  return DecodeFixed16(reinterpret_cast<const unsigned char*>(p));
}
inline uint32_t DecodeFixed32(const char* p) {
  return DecodeFixed32(reinterpret_cast<const unsigned char*>(p));
}

inline void EncodeFixed16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void EncodeFixed32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void EncodeFixed16(char* p, uint16_t v) {
  EncodeFixed16(reinterpret_cast<unsigned char*>(p), v);
}
inline void EncodeFixed32(char* p, uint32_t v) {
  EncodeFixed32(reinterpret_cast<unsigned char*>(p), v);
}

// Eight bytes as a big-endian number: unsigned order of such words is the
// bytes' memcmp order, which sorting and key comparison rely on.
inline uint64_t DecodeBigEndian64(const void* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

}  // namespace dbup
