/*
 * Connects a Table to its .mdx index. LayoutOf turns the table's field descriptors into the layout
 * that key expressions read, and ScanOf walks the records in buffered runs for rebuilds.
 * TableIndexer registers as the table's observer, so each append and stored record reaches the
 * index as bytes through UpdateRecord, and a pack triggers a full Rebuild. rebuilt_ tracks whether
 * the tags still match the records, so Reindex can skip work; any observed change clears it.
 */
#include "xbase/table_index.h"

#include <cctype>

#include "platform/path.h"

namespace dbup::xbase {

ExprLayout LayoutOf(const Table& table) {
  ExprLayout layout;
  for (const FieldDescriptor& f : table.fields()) {
    ExprField e;
    e.name = f.name;
    e.type = f.type;
    e.length = f.length;
    e.decimals = f.decimals;
    e.offset = static_cast<int>(f.offset);
    layout.fields.push_back(e);
  }
  layout.record_length = table.record_length();
  return layout;
}

MdxFile::RecordScan ScanOf(Table* table) {
  // The records are visited where the table buffers them: the visitor
  // only reads them, and leaves the table alone.
  return [table](const MdxFile::RecordVisitor& visit) {
    const size_t length = table->record_length();
    // r advances inside the inner loop by the count each ViewRecords call returns; with 10 records
    // viewed in runs of 4, the views start at 1, 5 and 9.
    for (uint32_t r = 1; r <= table->record_count();) {
      const char* records = nullptr;
      uint32_t count = 0;
      Status s = table->ViewRecords(r, &records, &count);
      if (!s.ok()) return s;
      for (uint32_t k = 0; k < count; ++k, ++r) {
        // Records in a viewed run lie record_length bytes apart, so record k of the run starts k *
        // length bytes in.
        s = visit(RecordRef{records + k * length, r});
        if (!s.ok()) return s;
      }
    }
    return Status::OK();
  };
}

std::string ProductionIndexPath(const std::string& dbf_path) {
  std::string_view base = BaseName(dbf_path);
  size_t dot = base.rfind('.');
  // Only the first character after the last dot counts: "Sales.DBF" gives ".MDX", while
  // "sales.dbf" or a name without a dot gives ".mdx".
  bool upper = dot != std::string_view::npos && dot + 1 < base.size() &&
               std::isupper(static_cast<unsigned char>(base[dot + 1]));
  return ReplaceExtension(dbf_path, upper ? ".MDX" : ".mdx");
}

TableIndexer::TableIndexer(Table* table, std::unique_ptr<MdxFile> mdx)
    : table_(table), mdx_(std::move(mdx)) {
  table_->AddObserver(this);
}

TableIndexer::~TableIndexer() {
  table_->RemoveObserver(this);
  if (mdx_ != nullptr) mdx_->Close();
}

Status TableIndexer::Open(Table* table, const std::string& path,
                          std::unique_ptr<TableIndexer>* result) {
  std::unique_ptr<MdxFile> mdx;
  Status s = MdxFile::Open(path, table->read_only(), &mdx);
  if (!s.ok()) return s;
  s = mdx->Bind(LayoutOf(*table));
  if (!s.ok()) return s;
  result->reset(new TableIndexer(table, std::move(mdx)));
  return Status::OK();
}

Status TableIndexer::CreateProduction(Table* table, const std::vector<TagSpec>& tags,
                                      std::unique_ptr<TableIndexer>* result) {
  std::string base(BaseName(table->path()));
  // With no dot, rfind gives npos and substr keeps the whole name.
  base = base.substr(0, base.rfind('.'));
  std::unique_ptr<MdxFile> mdx;
  Status s = MdxFile::Create(ProductionIndexPath(table->path()), base, LayoutOf(*table), tags,
                             table->language_driver(), &mdx);
  if (!s.ok()) return s;
  // A pending change is stored first so the scan below sees it.
  if (table->changed()) s = table->WriteCurrent();
  if (s.ok()) s = mdx->Rebuild(ScanOf(table));
  if (s.ok()) s = mdx->Flush();
  // The flag is set only once the index is built and flushed; on any failure the new MdxFile is
  // dropped with no indexer.
  if (s.ok()) s = table->SetProductionIndexFlag(1);
  if (!s.ok()) return s;
  result->reset(new TableIndexer(table, std::move(mdx)));
  return Status::OK();
}

Status TableIndexer::Reindex() {
  if (table_->changed()) {
    Status s = table_->WriteCurrent();
    if (!s.ok()) return s;
  }
  // Storing a change above reaches OnUpdate, which clears rebuilt_, so that change is followed by
  // a rebuild.
  return rebuilt_ ? Status::OK() : Rebuild();
}

Status TableIndexer::Rebuild() {
  // Cleared first, so a failed rebuild leaves the tags marked stale.
  rebuilt_ = false;
  Status s = mdx_->Rebuild(ScanOf(table_));
  if (s.ok()) s = mdx_->Flush();
  rebuilt_ = s.ok();
  return s;
}

Status TableIndexer::Close() {
  // Later table changes no longer reach this index, and the destructor finds mdx_ null and skips a
  // second Close.
  table_->RemoveObserver(this);
  if (mdx_ == nullptr) return Status::OK();
  Status s = mdx_->Close();
  mdx_.reset();
  return s;
}

Status TableIndexer::OnAppend(uint32_t recno, const char* record) {
  rebuilt_ = false;
  // After Close, appends pass without index work, but rebuilt_ is still cleared.
  if (mdx_ == nullptr) return Status::OK();
  return mdx_->UpdateRecord(nullptr, RecordRef{record, recno});
}

Status TableIndexer::OnUpdate(uint32_t recno, const char* old_record, const char* new_record) {
  rebuilt_ = false;
  if (mdx_ == nullptr) return Status::OK();
  RecordRef old{old_record, recno};
  return mdx_->UpdateRecord(&old, RecordRef{new_record, recno});
}

Status TableIndexer::BeforeChange() {
  // The index decides; a refusal stops the table before any byte changes.
  return mdx_ == nullptr ? Status::OK() : mdx_->CheckChangeable();
}

Status TableIndexer::OnPack() {
  if (mdx_ == nullptr) return Status::OK();
  return Rebuild();
}

}  // namespace dbup::xbase
