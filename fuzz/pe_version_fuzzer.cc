// The version resource of a program file (TANDRIL.EXE), as the POSIX build
// reads it: DOS and PE headers, sections, the resource tree and the fixed
// file information.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/version_resource.h"

namespace {

class InputSource : public dbup::ByteSource {
 public:
  InputSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t size() const override { return size_; }
  bool ReadAt(uint64_t offset, size_t n, void* out) override {
    // The parser promises to stay inside the file; hold it to that.
    if (offset > size_ || n > size_ - offset) __builtin_trap();
    std::memcpy(out, data_ + offset, n);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputSource source(data, size);
  dbup::FixedFileInfo info;
  dbup::ParsePeFixedFileInfo(source, &info);
  return 0;
}
