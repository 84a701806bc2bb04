// The options the benches share:
//   --full          the large size instead of the default one
//   --records=N     N records (a bench may name its count otherwise, such as
//                   --claims=N)
//   --pairs=N       N alternating pairs (at least 5)
//   --dir=DIR       where the bench writes its files (default: the temporary
//                   folder), in a folder of its own that it removes at the end
// and, for one bench, options of its own given as --NAME=VALUE.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "platform/path.h"

namespace dbup::bench {

struct TableArgs {
  uint32_t records = 0;
  int pairs = 5;
  std::string dir;  // the bench's own folder, ending in a separator
};

// An option of one bench: --NAME=VALUE, its text kept in *value (which holds
// the default until then).
struct ExtraArg {
  const char* name;
  const char* placeholder;  // for the usage line, such as "V"
  std::string* value;
};

// Parses the options; prints the usage line of `program` and returns false
// on any other argument. `folder` names the bench's own folder inside DIR;
// `count` names the option that sets args->records.
inline bool ParseBenchArgs(int argc, char** argv, const char* program, const char* folder,
                           const char* count, uint32_t records, uint32_t full_records,
                           std::initializer_list<ExtraArg> extras, TableArgs* args) {
  args->records = records;
  std::string dir = std::filesystem::temp_directory_path().string();
  const std::string count_option = std::string("--") + count + "=";
  bool ok = true;
  for (int i = 1; i < argc && ok; ++i) {
    const std::string arg = argv[i];
    const auto value_of = [&](const std::string& option) -> const char* {
      return arg.rfind(option, 0) == 0 ? arg.c_str() + option.size() : nullptr;
    };
    if (arg == "--full") {
      args->records = full_records;
    } else if (const char* v = value_of(count_option)) {
      char* end = nullptr;
      args->records = static_cast<uint32_t>(std::strtoul(v, &end, 10));
      ok = *v != '\0' && *end == '\0';
    } else if (const char* v = value_of("--pairs=")) {
      args->pairs = std::max(5, std::atoi(v));
    } else if (const char* v = value_of("--dir=")) {
      dir = v;
    } else {
      ok = false;
      for (const ExtraArg& extra : extras) {
        if (const char* v = value_of(std::string("--") + extra.name + "=")) {
          *extra.value = v;
          ok = true;
        }
      }
    }
  }
  if (!ok) {
    std::string usage = std::string("usage: ") + program + " [--full | " + count_option +
                        "N] [--pairs=N>=5] [--dir=DIR]";
    for (const ExtraArg& extra : extras) {
      usage += std::string(" [--") + extra.name + "=" + extra.placeholder + "]";
    }
    std::fprintf(stderr, "%s\n", usage.c_str());
    return false;
  }
  args->dir = WithTrailingSeparator(dir) + folder + kPathSeparator;
  return true;
}

// The benches that time work on one table: --records=N and no options of
// their own.
inline bool ParseTableArgs(int argc, char** argv, const char* program, const char* folder,
                           uint32_t records, uint32_t full_records, TableArgs* args) {
  return ParseBenchArgs(argc, argv, program, folder, "records", records, full_records, {}, args);
}

}  // namespace dbup::bench
