// The attachment translation of Update0165: the multi-line narratives of the
// old professional attachment table (A_TRIPNAR, A_STRCNAR, A_CHIDESC) become
// the single-line descriptions of the new one (A_TRIPDSC, A_STRCDSC,
// A_CHIRDSC), line by line of each claim.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "engine/e4api.h"

namespace dbup::convert {

// The cleaned trip, stretcher and third narrative of one old attachment
// record, in that order.
struct NarrativeItem {
  std::string texts[3];

  bool empty() const { return texts[0].empty() && texts[1].empty() && texts[2].empty(); }
};

// An item of the claim being collected, under its line number. The claim's
// items are kept in the order the old records were read; a line may occur
// twice, and then the first counts.
struct ClaimNarrative {
  long line = 0;
  NarrativeItem item;
};

// The open new attachment table (tag L_CLAIM selected) and its fields.
struct NewAttachments {
  Data4* table = nullptr;
  Field4* line = nullptr;
  Field4* texts[3] = {nullptr, nullptr, nullptr};  // A_TRIPDSC, A_STRCDSC, A_CHIRDSC
};

// One line of printable text: each CR LF pair becomes a blank, every other
// character below 32 or above 126 a blank, and the ends are trimmed. Nothing
// is cut: a narrative of any number of lines keeps all of its text.
std::string CleanNarrative(std::string_view text);

// Stores the items of `claim` in every live new record of the claim whose
// line has one (the first item of the line), locking each record and leaving
// its store to the engine when the table moves on or closes. Non-empty texts
// only: an empty text leaves the new field as it is. False when a lock or a
// seek fails (a record changed before could then not be stored).
bool ApplyClaimNarratives(const NewAttachments& target, long claim,
                          std::span<const ClaimNarrative> narratives);

// old_dir/bsattach (read) into new_dir/bsattach (filled by the common field
// copy); then packs and reindexes the new table. True at once, changing
// nothing, when the old table lacks a narrative field. False, writing no
// message, when a table or index cannot be opened or positioned, the new
// table lacks a field the texts go to, a skip, lock or seek fails, or the
// pack or reindex fails.
bool Translate0165(Code4* session, const std::string& old_dir, const std::string& new_dir);

}  // namespace dbup::convert
