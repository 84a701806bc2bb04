// The claim key of the per-claim tables and the walk over one claim's rows.
//
// Their tags begin with the claim number right-aligned in 10 characters
// ("%10.10s" of its decimal text) followed by the row type, so a seek with
// that key finds the first row of the claim and type, and a seek next with
// the same key steps through the rest.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/e4api.h"
#include "engine/guards.h"

namespace dbup::convert {

// The key text, held inline: building one per record allocates nothing.
class ClaimKey {
 public:
  static constexpr size_t kClaimChars = 10;

  // type may be empty: the claim number alone, as the claim tags take it.
  ClaimKey(long claim, std::string_view type = {});
  const char* c_str() const { return text_.data(); }
  std::string_view text() const { return {text_.data(), size_}; }
  // The first kClaimChars characters: the claim number as the tags hold it.
  std::string_view claim() const { return text().substr(0, kClaimChars); }

 private:
  std::array<char, 32> text_{};
  size_t size_ = 0;
};

// Visits the rows that a seek of key and the seek nexts after it find on the
// table's selected tag, calling visit() on each while it returns true. True
// when visit stopped the walk (it found what it looked for), false when the
// rows ran out.
template <typename Visit>
bool VisitClaimRows(Data4* table, const ClaimKey& key, Visit&& visit);

// How a walk over a claim's rows ended.
enum class WalkEnd {
  kStopped,  // visit() returned false: it found what it looked for
  kRanOut,   // no (further) row with the key
  kFailed,   // a seek failed: an unreadable index, or a changed record that could not be stored
};

// As VisitClaimRows, for callers that must not take a failed seek for the
// end of the claim's rows (and append a row that is there already, or report
// a change that was never stored as done).
template <typename Visit>
WalkEnd WalkClaimRows(Data4* table, const ClaimKey& key, Visit&& visit) {
  int rc = d4seek(table, key.c_str());
  for (; rc == r4success; rc = d4seekNext(table, key.c_str())) {
    if (!visit()) return WalkEnd::kStopped;
  }
  return rc < 0 ? WalkEnd::kFailed : WalkEnd::kRanOut;
}

template <typename Visit>
bool VisitClaimRows(Data4* table, const ClaimKey& key, Visit&& visit) {
  return WalkClaimRows(table, key, std::forward<Visit>(visit)) == WalkEnd::kStopped;
}

// The walk of WalkClaimRows for a table that a translation appends rows to
// while it looks rows up, without the table's index. The engine holds the
// keys of appended rows back until a tag is next read, so every seek after
// an append would first put them into the tree, only for the translation's
// reindex at the end to build it afresh. Instead the finder reads the rows
// of the asked-for types once, before the first walk, and remembers the
// rows appended after it; a walk then goes straight to each row by its
// record number, in the order the tag gives them. Like the seeks, it relies
// on the tag's key being the claim key of the claim and type fields.
//
// The rows appended for one claim are kept until a walk for a later claim
// (in the tags' order): the translations look claims up in that order, as
// they walk their old tables on a claim tag. Should a walk come for an
// earlier claim, or a row be appended for another claim than the one last
// walked, the finder could miss rows, and from then on it walks with seeks
// on the tag instead. Either way a walk visits the rows a seek of the key
// would find, with d4deleted and the fields telling about each.
//
// The table's index need not hold its rows when the finder is made (the
// common field copy may leave it to the translation's rebuild at its end):
// before its first seek the finder rebuilds it.
class ClaimRowFinder {
 public:
  // table: open, its tag of claim keys selected, to stay so while the
  // finder is used. claim and type: its fields that the key is made of.
  // types: the row types the walks ask for (a walk for "CL" also finds
  // "CLX", as a seek does); rows of other types are not kept.
  ClaimRowFinder(Data4* table, Field4* claim, Field4* type, std::vector<std::string> types);

  // The rows that WalkClaimRows(table, key, visit) would visit, visited on
  // the table as that walk would. key's type must be one of the types.
  template <typename Visit>
  WalkEnd Walk(const ClaimKey& key, Visit&& visit);

  Data4* table() const { return table_; }

  // Closes the table's index for as long as the walks need no seek on it:
  // the translation rebuilds it at its end (Reindex), so keeping its keys
  // for every appended row would be wasted. Before a seek the finder opens
  // it again with tag selected. guard: the table's own; call before the
  // first append.
  bool SetIndexAside(engine::TableGuard* guard, const char* tag);

  // Rebuilds the table's index from the records, opening it again first
  // when it was set aside.
  bool Reindex();

  // Opens the index set aside again, its tag selected, for a caller that
  // rebuilds it another way (a pack); false when that fails.
  bool IndexBack();

  // Tells the finder of the table's current record: a row just appended
  // and written.
  void Appended();

 private:
  static constexpr size_t kKeyChars = 16;  // the claim and the first six characters of the type
  struct Entry {
    std::array<char, kKeyChars> key;
    uint32_t recno;
  };
  enum class Mode { kUnread, kMemory, kSeek, kFailed };

  // type: the type field's text when already read.
  Entry EntryOfCurrent(const char* type = nullptr) const;
  bool Kept(const Entry& entry) const;
  bool KeptType(std::string_view type) const;
  bool Load();
  void UseSeeks();
  // Rebuilds the index before the first seek; false when that fails.
  bool IndexReady();
  // Makes ready for a walk of key: reads the rows first if need be, and
  // starts the key's claim when it follows the last one.
  Mode Prepare(const ClaimKey& key);
  // found_: the record numbers of the rows key finds, in tag order.
  void Find(const ClaimKey& key);

  Data4* table_;
  engine::TableGuard* aside_ = nullptr;  // whose index is set aside
  const char* aside_tag_ = nullptr;
  Field4* claim_;
  Field4* type_;
  std::vector<std::string> types_;
  Mode mode_ = Mode::kUnread;
  std::vector<Entry> read_;      // the rows read before the first walk, in tag order
  std::vector<Entry> appended_;  // the rows appended for walked_claim_, in key order
  std::array<char, ClaimKey::kClaimChars> walked_claim_{};
  bool walked_ = false;
  bool index_rebuilt_ = false;
  std::vector<uint32_t> found_;
};

template <typename Visit>
WalkEnd ClaimRowFinder::Walk(const ClaimKey& key, Visit&& visit) {
  switch (Prepare(key)) {
    case Mode::kSeek:
      if (!IndexReady()) return WalkEnd::kFailed;
      return WalkClaimRows(table_, key, std::forward<Visit>(visit));
    case Mode::kMemory:
      break;
    default:
      return WalkEnd::kFailed;
  }
  Find(key);
  for (uint32_t recno : found_) {
    if (d4go(table_, static_cast<long>(recno)) != r4success) return WalkEnd::kFailed;
    if (!visit()) return WalkEnd::kStopped;
  }
  return WalkEnd::kRanOut;
}

}  // namespace dbup::convert
