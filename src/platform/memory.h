// Hints to the system about how the program uses its memory.
#pragma once

#include <cstddef>

namespace dbup {

// The size of one large page, where the system has them.
inline constexpr size_t kLargePageBytes = size_t{2} << 20;

// [p, p + bytes) is a large work area about to be filled: the system may
// back it with large pages, so that filling it costs a page fault per 2 MiB
// rather than per 4 KiB. Only a hint, taken where the system has such pages
// for the asking (Linux); areas too small to hold one are left alone.
void AdviseLargeWorkArea(void* p, size_t bytes);

}  // namespace dbup
