// The host's INI file (TANDRIL.INI): the key names of its table list, packed
// the way Windows hands them back, and that buffer split again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> names = dbup::ParseProfileKeyNames(input, "Database Tables");
  for (size_t buffer : {dbup::kProfileKeyBufferSize, size_t{64}, size_t{2}, size_t{0}}) {
    std::vector<std::string> kept = dbup::PackProfileKeyNames(names, buffer);
    size_t bytes = 1;
    for (const std::string& name : kept) bytes += name.size() + 1;
    if (buffer >= 2 && bytes > buffer) __builtin_trap();  // would not have fitted the buffer
  }
  dbup::SplitProfileKeyBuffer(input.data(), input.size());
  return 0;
}
