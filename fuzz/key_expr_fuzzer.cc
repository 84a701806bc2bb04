// Key expressions: the input as a tag's expression (and as its FOR
// condition) over the sample table's fields, evaluated on each of its
// records and on records of blanks, zeros and high bytes, and turned into a
// key of every type.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sample_table.h"
#include "xbase/index_key.h"
#include "xbase/key_expr.h"
#include "xbase/table.h"
#include "xbase/table_index.h"

using namespace dbup;

namespace {

// Each row is a raw record image of record_length bytes, evaluated against the layout taken from
// the sample table.
struct Records {
  xbase::ExprLayout layout;
  std::vector<std::string> rows;
};

const Records& SampleRecords() {
  // The static local is built once per process, on the first call. The MemEnv lives only inside
  // the lambda, because the rows are copied out as strings.
  static const Records records = [] {
    Records r;
    fuzz::MemEnv env;
    ScopedEnv scoped(&env);
    env.Put(fuzz::kTablePath, fuzz::Sample().dbf);
    env.Put(fuzz::kMemoPath, fuzz::Sample().dbt);
    std::unique_ptr<xbase::Table> table;
    // A failure to open the sample aborts, because without it no input can be tested.
    if (!xbase::Table::Open(fuzz::kTablePath, xbase::OpenOptions{true}, &table).ok()) abort();
    r.layout = xbase::LayoutOf(*table);
    std::string buf(table->record_length(), '\0');
    for (uint32_t n = 1; n <= table->record_count(); ++n) {
      // Rows that fail to read are skipped, so rows may hold fewer entries than record_count.
      if (table->ReadRecord(n, buf.data()).ok()) r.rows.push_back(buf);
    }
    // Five more rows, each one byte repeated, reuse buf only for its length.
    for (char fill : {' ', '\0', '\xFF', '9', '*'}) r.rows.emplace_back(buf.size(), fill);
    return r;
  }();
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Records& records = SampleRecords();
  std::unique_ptr<xbase::KeyExpression> expr;
  if (!xbase::KeyExpression::Parse(std::string_view(reinterpret_cast<const char*>(data), size),
                                   records.layout, &expr)
           .ok()) {
    return 0;
  }
  expr->type();
  const int length = expr->length();
  // recno goes up for every row, even when evaluation fails. The filled rows get the numbers after
  // the sample records.
  uint32_t recno = 1;
  for (const std::string& row : records.rows) {
    xbase::Value value;
    if (!expr->Evaluate(xbase::RecordRef{row.data(), recno++}, &value).ok()) continue;
    for (xbase::KeyType type :
         {xbase::KeyType::kChar, xbase::KeyType::kNumeric, xbase::KeyType::kDate}) {
      // Only the key type whose char matches the value's type is encoded; the other two are
      // skipped.
      if (static_cast<char>(type) != static_cast<char>(value.type)) continue;
      // Character keys clamp length into 1..kMaxCharKeyLength, so a length of 0 gives 1. Numeric
      // and date keys pass 0.
      const int key_length = type == xbase::KeyType::kChar
                                 ? std::min(std::max(length, 1), xbase::kMaxCharKeyLength)
                                 : 0;
      std::string key = xbase::EncodeKey(type, key_length, value);
      std::string sortable;
      xbase::AppendSortableKey(type, key, &sortable);
      // A key is compared with itself, which runs the comparison on every encoded key.
      xbase::CompareKeys(type, key, key);
      xbase::KeyToDisplay(type, key);
    }
  }
  return 0;
}
