// Old and new tables for the translation tests, in the structures the
// fixture's history gives them before a step and in its clone folder, filled
// with the records a test writes out, and read back as text.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/job_context.h"
#include "structure_history.h"
#include "support/temp_dir.h"

namespace dbup::convert::testing {

// One record by field name; fields not named stay blank. The name "*" marks
// the record deleted.
using Row = std::map<std::string, std::string>;

// The table as an installation holds it when step `step` runs.
fixture::TableStructure Before(const char* table, int step);
// The table as the clone folder of step `step` installs it.
fixture::TableStructure Clone(const char* table, int step);

// The structure without the field or tag of that name.
fixture::TableStructure Without(fixture::TableStructure table, const std::string& name);

// Writes dir/name.dbf (and .dbt) with the rows, then its production index
// with every tag of the structure. Failures are test failures.
void WriteRows(const std::string& dir, const fixture::TableStructure& table,
               const std::vector<Row>& rows);

// Every record of the table, in record order, as the trimmed texts of the
// fields named joined by "|"; a deleted record begins with "*".
std::vector<std::string> ReadRows(const std::string& dbf, const std::vector<std::string>& fields);

// An "old" and a "new" folder and an engine session.
class TranslationTest : public ::testing::Test {
 protected:
  void SetUp() override;
  std::string Old() const { return tmp_.Path("old"); }
  std::string New() const { return tmp_.Path("new"); }

  dbup::testing::TempDir tmp_;
  JobContext ctx_;
  SessionScope session_{ctx_};
};

}  // namespace dbup::convert::testing
