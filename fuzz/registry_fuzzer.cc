// The .reg registry file that stands in for the registry on POSIX, and the
// three values the library reads from it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/registry_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dbup::RegistryFile file;
  if (!dbup::RegistryFile::Parse(std::string_view(reinterpret_cast<const char*>(data), size), &file)
           .ok()) {
    return 0;
  }
  constexpr char kKey[] = "HKEY_CURRENT_USER\\Software\\Velmora\\Tandril\\General";
  file.HasKey(kKey);
  for (const char* name : {"ServerDirectory", "InstallDirectory", "DataDirectory", ""}) {
    file.Find(kKey, name);
  }
  return 0;
}
