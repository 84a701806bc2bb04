// The revenue code charge dump (revupdmp.txt) as the restore reads it: lines,
// entries and amounts; an amount read back from its own formatting must be
// the same number to the 15 digits the dump keeps.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "maintenance/charge_dump.h"

using dbup::maintenance::ChargeEntry;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (std::string_view line : dbup::maintenance::SplitLines(input)) {
    ChargeEntry entry;
    if (!dbup::maintenance::ParseChargeLine(line, &entry)) continue;
    if (entry.code.size() != 4) __builtin_trap();
    const double again =
        dbup::maintenance::ParseAmount(dbup::maintenance::FormatAmount(entry.amount));
    const double a = std::fabs(entry.amount);
    if (std::isfinite(entry.amount) && a > 1e-300 && a < 1e300 &&
        std::fabs(again - entry.amount) > a * 1e-14) {
      __builtin_trap();
    }
  }
  return 0;
}
