/*
 * Decides whether a step still has work in one folder by opening its main table and applying the
 * row's test to a field or an index tag.
 */
#include "update/step_needed.h"

#include "engine/guards.h"
#include "platform/env.h"
#include "platform/path.h"

namespace dbup::update {
namespace {

bool FieldTestNeeded(const StepRow& row, Field4* field) {
  switch (row.test) {
    case TestKind::kFieldMissing:
      return field == nullptr;
    case TestKind::kFieldPresent:
      return field != nullptr;
    case TestKind::kWidthBelow:
      // A missing field is treated as the old structure for the width and decimal tests.
      return field == nullptr || f4len(field) < row.test_value;
    case TestKind::kWidthAtMost:
      return field == nullptr || f4len(field) <= row.test_value;
    case TestKind::kDecimalsBelow:
      return field == nullptr || f4decimals(field) < row.test_value;
    case TestKind::kNoDecimals:
      return field != nullptr && f4decimals(field) == 0;
    case TestKind::kTagMissing:
    case TestKind::kNone:
      // kNone returns in StepNeeded before any call, and kTagMissing is tested there.
      break;
  }
  return true;
}

}  // namespace

bool StepNeeded(JobContext& ctx, const StepRow& row, const std::string& folder) {
  if (row.test == TestKind::kNone) return true;
  // This checks the data directory, not folder, so every folder gets the same answer.
  if (row.optional &&
      !Env::Current()->FileExists(ctx.dirs.data + row.main_table() + std::string(".dbf"))) {
    return false;
  }
  engine::TableGuard table(ctx.session);
  const std::string base = WithTrailingSeparator(folder) + row.main_table();
  if (!table.Open(base + ".dbf")) return true;
  if (row.test == TestKind::kTagMissing) {
    if (!table.OpenIndex(base + ".mdx")) return true;
    return i4tag(table.index(), row.test_name) == nullptr;
  }
  const engine::FieldLookup field(table);
  return FieldTestNeeded(row, field(row.test_name));
}

}  // namespace dbup::update
