#include "convert/common_fields.h"

#include <array>
#include <stdexcept>

#include "engine/guards.h"
#include "platform/path.h"

namespace dbup::convert {

bool CopyCommonFields(Code4* session, const std::string& old_dir, const std::string& new_dir,
                      const std::string& table, long* records_copied) {
  if (records_copied != nullptr) *records_copied = 0;
  if (session == nullptr) return false;
  engine::TableGuard old_table(session);
  engine::TableGuard new_table(session);

  if (!old_table.OpenWithIndex(old_dir, table)) return false;
  const int old_top = old_table.SelectTop(nullptr);
  if (!engine::Positioned(old_top)) return false;
  if (!new_table.OpenWithIndex(new_dir, table)) return false;
  if (!engine::Positioned(new_table.SelectTop(nullptr))) return false;
  // The reindex at the end rebuilds every tag from the records, so keeping
  // the keys current append by append would only cost a B-tree insert per
  // record and tag. The index was opened to prove it is there; it is opened
  // again for the reindex.
  if (new_table.CloseIndex() != 0) return false;

  std::array<TFieldPair, kMaxFieldPairs> map;
  for (TFieldPair& pair : map) pair.source = nullptr;
  size_t pairs = 0;
  {
    const engine::FieldLookup destination_of(new_table);
    const short field_count = d4numFields(old_table.table());
    for (short j = 1; j <= field_count; ++j) {
      if (pairs == kMaxFieldPairs) throw std::out_of_range("more than 512 common fields");
      Field4* source = d4fieldJ(old_table.table(), j);
      if (source == nullptr) continue;
      Field4* destination = destination_of(f4name(source));
      if (destination == nullptr) continue;
      map[pairs++] = TFieldPair{source, destination, f4type(source)};
    }
  }

  Data4* from = old_table.table();
  Data4* to = new_table.table();
  long copied = 0;
  if (old_top == r4success) {
    for (;;) {
      if (!d4deleted(from)) {
        if (d4appendBlank(to) != 0) return false;
        for (size_t i = 0; i < kMaxFieldPairs && map[i].source != nullptr; ++i) {
          const TFieldPair& pair = map[i];
          if (pair.source_type == 'M') {
            f4memoAssign(pair.destination, f4memoStr(pair.source));
          } else {
            f4assignField(pair.destination, pair.source);
          }
        }
        if (!engine::WriteCurrent(to)) return false;
        ++copied;
        if (records_copied != nullptr) *records_copied = copied;
      }
      const int rc = d4skip(from, 1);
      if (rc == r4eof) break;
      // Any other result than a move to the next record would revisit or lose
      // records; treat it as the failure it is.
      if (rc != r4success) return false;
    }
  }
  if (!new_table.OpenIndex(WithTrailingSeparator(new_dir) + table + ".mdx")) return false;
  if (d4reindex(to) != 0) return false;
  // The close stores the last records and the header's count.
  return engine::CloseInOrder({&old_table, &new_table}) == 0;
}

}  // namespace dbup::convert
