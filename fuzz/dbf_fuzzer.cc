// The .dbf header and records: a table opened from the input (with the
// sample's memo file beside it), every field of every record read, then
// written, appended to and packed, as the common field copy and the
// translations do with the tables they are given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mem_env.h"
#include "sample_table.h"
#include "xbase/table.h"

using namespace dbup;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemEnv env;
  ScopedEnv scoped(&env);
  env.Put(fuzz::kTablePath, std::string_view(reinterpret_cast<const char*>(data), size));
  env.Put(fuzz::kMemoPath, fuzz::Sample().dbt);

  std::unique_ptr<xbase::Table> table;
  if (!xbase::Table::Open(fuzz::kTablePath, xbase::OpenOptions{}, &table).ok()) return 0;
  std::string text;
  for (uint32_t r = 1; r <= table->record_count() && r <= 1000; ++r) {
    if (!table->Go(r).ok()) break;
    for (int i = 0; i < table->field_count(); ++i) {
      double d = 0;
      table->GetDouble(i, &d);
      table->GetInt(i);
      (void)table->FieldBytes(i);
      if (table->field(i).type == 'M') table->GetMemo(i, &text);
    }
  }
  if (table->record_count() > 0 && table->Go(1).ok()) {
    for (int i = 0; i < table->field_count(); ++i) {
      table->SetText(i, fuzz::kProbeTexts[static_cast<size_t>(i) % fuzz::kProbeTexts.size()]);
      table->SetDouble(i, -1234.5678);
      table->AssignField(i, *table, (i + 1) % table->field_count());
    }
    table->SetDeleted(true);
  }
  if (table->AppendBlank().ok()) {
    for (int i = 0; i < table->field_count(); ++i) table->SetInt(i, 42);
  }
  table->Pack();
  table->Close();
  return 0;
}
