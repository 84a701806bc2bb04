// The .mdx header, tag table and node walk: the input as the production
// index of the sample table, opened and bound to its fields, every tag
// walked both ways and sought, then kept current through a change and an
// append, and finally rebuilt, as the reindex does with whatever index it
// finds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mem_env.h"
#include "sample_table.h"
#include "xbase/mdx_file.h"
#include "xbase/table.h"
#include "xbase/table_index.h"

using namespace dbup;

namespace {

constexpr int kMaxSteps = 2000;

void Walk(xbase::MdxFile& mdx) {
  for (int t = 0; t < mdx.tag_count(); ++t) {
    const xbase::Tag* tag = mdx.tag(t);
    std::vector<xbase::TagEntry> entries;
    mdx.ReadAll(tag, &entries);
    xbase::TagCursor cursor;
    int steps = 0;
    for (Status s = mdx.First(tag, &cursor); s.ok() && !cursor.eof && steps < kMaxSteps; ++steps) {
      s = mdx.Next(&cursor);
    }
    steps = 0;
    for (Status s = mdx.Last(tag, &cursor); s.ok() && !cursor.eof && steps < kMaxSteps; ++steps) {
      s = mdx.Prev(&cursor);
    }
    bool found = false;
    for (const std::string& text : fuzz::kProbeTexts) {
      std::string key;
      if (xbase::SearchKeyFromText(tag->key_type(), text, &key).ok()) {
        mdx.Seek(tag, key, &cursor, &found);
        mdx.SeekEntry(tag, key, 3, &cursor);
      }
    }
    if (!entries.empty()) mdx.Seek(tag, entries.back().key, &cursor, &found);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemEnv env;
  ScopedEnv scoped(&env);
  env.Put(fuzz::kTablePath, fuzz::Sample().dbf);
  env.Put(fuzz::kMemoPath, fuzz::Sample().dbt);
  env.Put(fuzz::kIndexPath, std::string_view(reinterpret_cast<const char*>(data), size));

  // Read-only first, without the table: what check and the tools see.
  {
    std::unique_ptr<xbase::MdxFile> mdx;
    if (xbase::MdxFile::Open(fuzz::kIndexPath, true, &mdx).ok()) Walk(*mdx);
  }

  std::unique_ptr<xbase::Table> table;
  if (!xbase::Table::Open(fuzz::kTablePath, xbase::OpenOptions{}, &table).ok()) return 0;
  std::unique_ptr<xbase::TableIndexer> index;
  if (!xbase::TableIndexer::Open(table.get(), fuzz::kIndexPath, &index).ok()) return 0;
  Walk(*index->mdx());
  if (table->Go(1).ok()) {
    table->SetText(0, "0999");
    table->SetText(2, "7.5");
    table->WriteCurrent();
  }
  if (table->AppendBlank().ok()) {
    table->SetText(0, "0450");
    table->WriteCurrent();
  }
  Walk(*index->mdx());
  if (index->Reindex().ok()) Walk(*index->mdx());
  index->Close();
  table->Close();
  return 0;
}
