#include "convert/common_fields.h"

#include <array>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "engine/guards.h"
#include "platform/path.h"

namespace dbup::convert {
namespace {

// One piece of a record's copy, in the order of the field map: a run of
// `count` fields side by side in both tables whose bytes are copied as they
// stand, or (count 0) one field whose value the engine converts.
struct CopyPiece {
  Field4* destination;
  Field4* source;
  int count;
  int source_type;
};

bool SameFormat(Field4* a, Field4* b) {
  return f4type(a) == f4type(b) && f4len(a) == f4len(b) && f4decimals(a) == f4decimals(b);
}

// Most fields keep their format from one structure to the next: one copy
// per run of them spares a call into the engine per field and record.
// Pieces keep the map's order, so a field named twice in the old table ends
// as it always did.
std::vector<CopyPiece> PlanCopy(const std::array<TFieldPair, kMaxFieldPairs>& map, Data4* from,
                                Data4* to) {
  std::unordered_map<const Field4*, short> source_number, destination_number;
  for (short j = 1; j <= d4numFields(from); ++j) source_number[d4fieldJ(from, j)] = j;
  for (short j = 1; j <= d4numFields(to); ++j) destination_number[d4fieldJ(to, j)] = j;
  std::vector<CopyPiece> plan;
  short next_source = 0;
  short next_destination = 0;
  for (size_t i = 0; i < kMaxFieldPairs && map[i].source != nullptr; ++i) {
    const TFieldPair& pair = map[i];
    // A memo's block number means nothing in the other memo file.
    if (pair.source_type == 'M' || !SameFormat(pair.destination, pair.source)) {
      plan.push_back(CopyPiece{pair.destination, pair.source, 0, pair.source_type});
      next_source = next_destination = 0;
      continue;
    }
    const short s = source_number[pair.source];
    const short d = destination_number[pair.destination];
    if (!plan.empty() && plan.back().count > 0 && s == next_source && d == next_destination) {
      ++plan.back().count;
    } else {
      plan.push_back(CopyPiece{pair.destination, pair.source, 1, pair.source_type});
    }
    next_source = static_cast<short>(s + 1);
    next_destination = static_cast<short>(d + 1);
  }
  return plan;
}

}  // namespace

bool CopyCommonFields(Code4* session, const std::string& old_dir, const std::string& new_dir,
                      const std::string& table, long* records_copied, bool rebuild_index) {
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
  const std::vector<CopyPiece> plan = PlanCopy(map, from, to);
  long copied = 0;
  if (old_top == r4success) {
    for (;;) {
      if (!d4deleted(from)) {
        if (d4appendBlank(to) != 0) return false;
        for (const CopyPiece& piece : plan) {
          if (piece.count > 0) {
            if (f4assignRun(piece.destination, piece.source, piece.count) != 0) return false;
          } else if (piece.source_type == 'M') {
            const char* text = nullptr;
            if (!engine::ReadMemo(session, piece.source, &text) ||
                f4memoAssign(piece.destination, text) != r4success) {
              return false;
            }
          } else if (!engine::AssignField(session, piece.destination, piece.source)) {
            return false;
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
  if (rebuild_index) {
    if (!new_table.OpenIndex(WithTrailingSeparator(new_dir) + table + ".mdx")) return false;
    if (d4reindex(to) != 0) return false;
  }
  // The close stores the last records and the header's count.
  return engine::CloseInOrder({&old_table, &new_table}) == 0;
}

}  // namespace dbup::convert
