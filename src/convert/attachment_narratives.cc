#include "convert/attachment_narratives.h"

#include <vector>

#include "convert/claim_rows.h"
#include "engine/guards.h"
#include "platform/text.h"

namespace dbup::convert {
namespace {

using engine::FieldLookup;
using engine::Positioned;
using engine::TableGuard;

constexpr const char* kTable = "bsattach";
constexpr const char* kTag = "L_CLAIM";
constexpr const char* kOldTexts[3] = {"A_TRIPNAR", "A_STRCNAR", "A_CHIDESC"};
constexpr const char* kNewTexts[3] = {"A_TRIPDSC", "A_STRCDSC", "A_CHIRDSC"};

// Cleans text into *out, reusing its storage. Replacing every CR LF pair in
// one pass and trimming once gives what replacing them one at a time with a
// trim after each gives: those trims only remove ends the last one removes.
void CleanInto(std::string_view text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out->push_back(' ');
      ++i;
    } else {
      out->push_back(c < 32 || c > 126 ? ' ' : static_cast<char>(c));
    }
  }
  const std::string_view kept = TrimText(*out);
  const size_t begin = static_cast<size_t>(kept.data() - out->data());
  out->resize(begin + kept.size());
  out->erase(0, begin);
}

const NarrativeItem* FindLine(std::span<const ClaimNarrative> narratives, long line) {
  for (const ClaimNarrative& n : narratives) {
    if (n.line == line) return &n.item;
  }
  return nullptr;
}

// The items of the claim being read. Slots are kept when the claim changes,
// so a pass over the table allocates only while a claim has more items, or
// longer texts, than any claim before it.
class ClaimList {
 public:
  // The slot the next record's texts are cleaned into; Keep() adds it.
  ClaimNarrative& Next() {
    if (used_ == slots_.size()) slots_.emplace_back();
    return slots_[used_];
  }
  void Keep() { ++used_; }
  void Clear() { used_ = 0; }
  bool empty() const { return used_ == 0; }
  std::span<const ClaimNarrative> items() const { return {slots_.data(), used_}; }

 private:
  std::vector<ClaimNarrative> slots_;
  size_t used_ = 0;
};

}  // namespace

std::string CleanNarrative(std::string_view text) {
  std::string out;
  CleanInto(text, &out);
  return out;
}

bool ApplyClaimNarratives(const NewAttachments& target, long claim,
                          std::span<const ClaimNarrative> narratives) {
  bool stored = true;
  const WalkEnd end = WalkClaimRows(target.table, ClaimKey(claim), [&] {
    if (d4deleted(target.table)) return true;
    const NarrativeItem* item = FindLine(narratives, f4int(target.line));
    if (item == nullptr) return true;
    // The engine stores the record when the walk moves on; the lock is what
    // lets it.
    if (d4lockInternal(target.table, d4recNoLow(target.table), 1, 1) != r4success) {
      stored = false;
      return false;
    }
    for (int k = 0; k < 3; ++k) {
      if (item->texts[k].empty()) continue;
      if (f4memoAssign(target.texts[k], item->texts[k].c_str()) != r4success) {
        stored = false;
        return false;
      }
    }
    return true;
  });
  // A seek that fails may be the store of the record changed before it.
  return stored && end != WalkEnd::kFailed;
}

bool Translate0165(Code4* session, const std::string& old_dir, const std::string& new_dir) {
  TableGuard old_table(session);
  if (!old_table.OpenWithIndex(old_dir, kTable) || !Positioned(old_table.SelectTop(kTag))) {
    return false;
  }
  TableGuard new_table(session);
  if (!new_table.OpenWithIndex(new_dir, kTable) || !Positioned(new_table.SelectTop(kTag))) {
    return false;
  }

  FieldLookup old_field(old_table);
  Field4* old_texts[3];
  for (int k = 0; k < 3; ++k) old_texts[k] = old_field.Optional(kOldTexts[k]);
  Field4* claim_field = old_field("CLAIM");
  Field4* line_field = old_field("LINE");
  FieldLookup new_field(new_table);
  NewAttachments target;
  target.table = new_table.table();
  target.line = new_field("LINE");
  for (int k = 0; k < 3; ++k) target.texts[k] = new_field(kNewTexts[k]);
  // An older structure without the narratives has nothing to carry over.
  for (Field4* f : old_texts) {
    if (f == nullptr) return true;
  }
  // A new table without a place for them would lose them.
  if (!old_field.AllFound() || !new_field.AllFound()) return false;

  ClaimList list;
  long current = -1;
  int rc = d4top(old_table.table());
  while (rc == r4success) {
    if (!d4deleted(old_table.table())) {
      const long claim = f4int(claim_field);
      if (claim != current) {
        if (!list.empty() && !ApplyClaimNarratives(target, current, list.items())) return false;
        current = claim;
        list.Clear();
      }
      ClaimNarrative& slot = list.Next();
      slot.line = f4int(line_field);
      for (int k = 0; k < 3; ++k) {
        const char* text = nullptr;
        if (!engine::ReadMemo(session, old_texts[k], &text)) return false;
        CleanInto(text, &slot.item.texts[k]);
      }
      if (!slot.item.empty()) list.Keep();
    }
    rc = d4skip(old_table.table(), 1);
  }
  // Anything but the end of the table would revisit or lose records.
  if (rc != r4eof) return false;
  if (!list.empty() && !ApplyClaimNarratives(target, current, list.items())) return false;
  return d4pack(new_table.table()) == 0 && d4reindex(new_table.table()) == 0 &&
         engine::CloseInOrder({&old_table, &new_table}) == 0;
}

}  // namespace dbup::convert
