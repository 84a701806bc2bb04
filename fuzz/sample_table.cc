/*
 * Builds the sample table's three files in a private MemEnv, the table through the xbase writer
 * and the index through the production indexer, and returns copies of their bytes; Sample keeps
 * one five-record build for the whole process.
 */
#include "sample_table.h"

#include <cstdlib>
#include <memory>

#include "xbase/table.h"
#include "xbase/table_index.h"

namespace dbup::fuzz {

namespace {

void Check(const Status& s) {
  if (!s.ok()) std::abort();  // the sample is sound by construction
}

}  // namespace

SampleFiles BuildSample(int records) {
  MemEnv env;
  ScopedEnv scoped(&env);
  std::unique_ptr<xbase::Table> table;
  Check(xbase::Table::Create(kTablePath,
                             {{"REV_CODE", 'C', 4, 0},
                              {"REV_DESC", 'C', 20, 0},
                              {"REV_CHGS", 'N', 10, 2},
                              {"REV_DATE", 'D', 8, 0},
                              {"REV_ACTIVE", 'L', 1, 0},
                              {"REV_NOTE", 'M', 10, 0}},
                             xbase::CreateOptions{}, &table));
  // Values for the first five records in field order, with the memo set apart; they mix signs, an
  // empty date, a leap day and a "?" logical.
  const char* rows[][5] = {
      {"0450", "Emergency room", "125.50", "20240131", "T"},
      {"0300", "Laboratory", "0", "19991231", "F"},
      {"0120", "Room and board", "-3.25", "", "T"},
      {"0450", "Emergency again", "1250", "20000229", "?"},
      {"0001", "Total", "99999.99", "18991231", "T"},
  };
  int n = 0;
  for (const auto& row : rows) {
    if (n == records) break;
    Check(table->AppendBlank());
    for (int i = 0; i < 5; ++i) Check(table->SetText(i, row[i]));
    // Only even records get a memo: record 0 has 40 m's followed by CR LF and "end", record 2 has
    // 120 and record 4 has 200.
    if (n % 2 == 0) Check(table->SetText(5, std::string(40 * (n + 1), 'm') + "\r\nend"));
    if (n == 3) table->SetDeleted(true);
    ++n;
  }
  // Records past the fifth are generated: for i = 5 the code is 1005, charges are 5 * 37 % 1000 -
  // 300 = -115 and the date is 19500101 + 50000 + 500 = 19550601.
  for (int i = n; i < records; ++i) {
    Check(table->AppendBlank());
    Check(table->SetText(0, std::to_string(1000 + i % 9000)));
    Check(table->SetText(1, "Code number " + std::to_string(i)));
    Check(table->SetInt(2, i * 37 % 1000 - 300));
    Check(table->SetText(3, std::to_string(19500101 + (i % 70) * 10000 + i % 12 * 100)));
    Check(table->SetText(4, i % 3 == 0 ? "F" : "T"));
  }
  std::unique_ptr<xbase::TableIndexer> index;
  Check(xbase::TableIndexer::CreateProduction(
      table.get(),
      {{"BY_CODE", "REV_CODE", "", false, false},
       {"BY_DESC", "UPPER(REV_DESC)", "REV_ACTIVE", false, true},
       {"BY_CHGS", "REV_CHGS", "REV_CHGS <> 0", false, false},
       {"BY_DATE", "REV_DATE", "", false, false},
       {"BY_KEY", "DTOS(REV_DATE)+REV_CODE", ".NOT. DELETED()", true, false}},
      &index));
  Check(index->Close());
  Check(table->Close());
  // The bytes are copied out because env, and every file in it, is destroyed when this call
  // returns.
  return SampleFiles{*env.Get(kTablePath), *env.Get(kMemoPath), *env.Get(kIndexPath)};
}

const SampleFiles& Sample() {
  static const SampleFiles files = BuildSample(5);
  return files;
}

}  // namespace dbup::fuzz
