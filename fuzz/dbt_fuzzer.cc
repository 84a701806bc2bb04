// The .dbt memo chain: the input as the memo file of the sample table (both
// memo layouts), every memo it points at read, one rewritten in place and
// one appended; then the same file read block by block directly.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mem_env.h"
#include "sample_table.h"
#include "xbase/memo_file.h"
#include "xbase/table.h"

using namespace dbup;

namespace {

void ThroughTheTable(fuzz::MemEnv& env, std::string_view input, bool dbase3) {
  std::string dbf = fuzz::Sample().dbf;
  if (dbase3) dbf[0] = static_cast<char>(xbase::kVersionDbase3Memo);
  env.Put(fuzz::kTablePath, dbf);
  env.Put(fuzz::kMemoPath, input);
  std::unique_ptr<xbase::Table> table;
  if (!xbase::Table::Open(fuzz::kTablePath, xbase::OpenOptions{}, &table).ok()) return;
  const int note = table->FindField("REV_NOTE");
  std::string text;
  for (uint32_t r = 1; r <= table->record_count(); ++r) {
    if (!table->Go(r).ok()) return;
    table->GetMemo(note, &text);
  }
  if (table->Go(1).ok()) table->SetText(note, "short");
  if (table->Go(3).ok()) table->SetText(note, std::string(700, 'x'));
  if (table->AppendBlank().ok()) table->SetText(note, "appended");
  table->Close();
}

void Directly(fuzz::MemEnv& env, std::string_view input, xbase::MemoFile::Layout layout) {
  env.Put(fuzz::kMemoPath, input);
  std::unique_ptr<xbase::MemoFile> memo;
  if (!xbase::MemoFile::Open(fuzz::kMemoPath, layout, true, &memo).ok()) return;
  std::string text;
  for (uint32_t block = 1; block <= 64; ++block) memo->Read(block, &text);
  memo->Read(0xFFFFFFFFu, &text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemEnv env;
  ScopedEnv scoped(&env);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ThroughTheTable(env, input, false);
  ThroughTheTable(env, input, true);
  Directly(env, input, xbase::MemoFile::Layout::kDbase4);
  Directly(env, input, xbase::MemoFile::Layout::kDbase3);
  return 0;
}
