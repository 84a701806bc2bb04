// The claim key of the per-claim tables and the walk over one claim's rows.
//
// Their tags begin with the claim number right-aligned in 10 characters
// ("%10.10s" of its decimal text) followed by the row type, so a seek with
// that key finds the first row of the claim and type, and a seek next with
// the same key steps through the rest.
#pragma once

#include <array>
#include <cstdio>
#include <string_view>
#include <utility>

#include "engine/e4api.h"

namespace dbup::convert {

// The key text, held inline: building one per record allocates nothing.
class ClaimKey {
 public:
  // type may be empty: the claim number alone, as the claim tags take it.
  ClaimKey(long claim, std::string_view type = {}) {
    char number[24];
    std::snprintf(number, sizeof number, "%ld", claim);
    const int n = std::snprintf(text_.data(), text_.size(), "%10.10s", number);
    size_t at = n < 0 ? 0 : static_cast<size_t>(n);
    for (size_t i = 0; i < type.size() && at + 1 < text_.size(); ++i) text_[at++] = type[i];
    text_[at] = '\0';
  }
  const char* c_str() const { return text_.data(); }

 private:
  std::array<char, 32> text_{};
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

}  // namespace dbup::convert
