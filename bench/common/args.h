// The options of the benches that time work on one table against a baseline:
//   --full          the large size instead of the default one
//   --records=N     N records
//   --pairs=N       N alternating pairs (at least 5)
//   --dir=DIR       where the bench writes its files (default: the temporary
//                   folder), in a folder of its own that it removes at the end
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/path.h"

namespace dbup::bench {

struct TableArgs {
  uint32_t records = 0;
  int pairs = 5;
  std::string dir;  // the bench's own folder, ending in a separator
};

// Parses the options; prints the usage line of `program` and returns false
// on any other argument. `folder` names the bench's own folder inside DIR.
inline bool ParseTableArgs(int argc, char** argv, const char* program, const char* folder,
                           uint32_t records, uint32_t full_records, TableArgs* args) {
  args->records = records;
  std::string dir = std::filesystem::temp_directory_path().string();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--full") {
      args->records = full_records;
    } else if (arg.rfind("--records=", 0) == 0) {
      args->records = static_cast<uint32_t>(std::strtoul(arg.c_str() + 10, nullptr, 10));
    } else if (arg.rfind("--pairs=", 0) == 0) {
      args->pairs = std::max(5, std::atoi(arg.c_str() + 8));
    } else if (arg.rfind("--dir=", 0) == 0) {
      dir = arg.substr(6);
    } else {
      std::fprintf(stderr, "usage: %s [--full | --records=N] [--pairs=N>=5] [--dir=DIR]\n",
                   program);
      return false;
    }
  }
  args->dir = WithTrailingSeparator(dir) + folder + kPathSeparator;
  return true;
}

}  // namespace dbup::bench
