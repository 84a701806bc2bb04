#include "boundary/set_param_value.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace dbup::boundary {

namespace {

bool Usable(const TParamBlock* block) {
  return block != nullptr && block->Keys != nullptr && block->Values != nullptr &&
         block->EntryCount >= 0 && block->KeyWidth > 0 && block->ValueWidth > 0;
}

// Slot i as a string bounded by its width, so a slot without a terminating
// zero never leads the comparison into the next one.
std::string_view Slot(const char* base, int32_t width, int32_t i) {
  const char* slot = base + static_cast<ptrdiff_t>(i) * width;
  return std::string_view(slot, strnlen(slot, static_cast<size_t>(width)));
}

int32_t FindRow(const TParamBlock* block, std::string_view key) {
  for (int32_t i = 0; i < block->EntryCount; ++i) {
    if (Slot(block->Keys, block->KeyWidth, i) == key) return i;
  }
  return -1;
}

// Bytes CopyInto writes for text into a slot of width.
size_t Written(int32_t width, std::string_view text) {
  return std::min(text.size(), static_cast<size_t>(width) - 1) + 1;
}

void CopyInto(char* slot, int32_t width, std::string_view text) {
  size_t n = Written(width, text) - 1;
  std::memcpy(slot, text.data(), n);
  slot[n] = '\0';
}

// A range of addresses in the host's arrays, compared as numbers: the two
// arrays may be one allocation or two.
struct Extent {
  uintptr_t begin;
  uintptr_t end;
  bool Overlaps(const Extent& other) const { return begin < other.end && other.begin < end; }
};

Extent SlotExtent(const char* base, int32_t width, int32_t row, size_t bytes) {
  uintptr_t at = reinterpret_cast<uintptr_t>(base) + static_cast<uintptr_t>(row) * width;
  return Extent{at, at + bytes};
}

// The text a row in use holds, with its terminating zero, within its slot.
Extent UsedExtent(const char* base, int32_t width, int32_t row) {
  size_t used = Slot(base, width, row).size() + 1;
  return SlotExtent(base, width, row, std::min(used, static_cast<size_t>(width)));
}

// The block carries no capacity, but a full table shows in it where keys and
// values share one allocation sized exactly: the row after the last one in
// use then lies on a row in use. Such a row is never written.
bool AppendRowIsFree(const TParamBlock* block, std::string_view key, std::string_view value) {
  const int32_t row = block->EntryCount;
  const Extent new_key =
      SlotExtent(block->Keys, block->KeyWidth, row, Written(block->KeyWidth, key));
  const Extent new_value =
      SlotExtent(block->Values, block->ValueWidth, row, Written(block->ValueWidth, value));
  if (new_key.Overlaps(new_value)) return false;
  for (int32_t i = 0; i < row; ++i) {
    for (const Extent& used : {UsedExtent(block->Keys, block->KeyWidth, i),
                               UsedExtent(block->Values, block->ValueWidth, i)}) {
      if (new_key.Overlaps(used) || new_value.Overlaps(used)) return false;
    }
  }
  return true;
}

}  // namespace

bool SetParamValue(TParamBlock* block, std::string_view name, std::string_view value) {
  if (!Usable(block)) return false;
  std::string key = "%" + std::string(name) + "%";
  if (key.size() + 1 > static_cast<size_t>(block->KeyWidth)) return false;

  int32_t row = FindRow(block, key);
  if (row < 0) {
    if (!AppendRowIsFree(block, key, value)) return false;
    row = block->EntryCount;
    CopyInto(block->Keys + static_cast<ptrdiff_t>(row) * block->KeyWidth, block->KeyWidth, key);
    ++block->EntryCount;
  }
  CopyInto(block->Values + static_cast<ptrdiff_t>(row) * block->ValueWidth, block->ValueWidth,
           value);
  return true;
}

const char* FindParamValue(const TParamBlock* block, std::string_view name) {
  if (!Usable(block)) return nullptr;
  int32_t row = FindRow(block, "%" + std::string(name) + "%");
  return row < 0 ? nullptr : block->Values + static_cast<ptrdiff_t>(row) * block->ValueWidth;
}

}  // namespace dbup::boundary
