// The move of an institutional claim's four day counts into value code rows
// of the claim code table (step Update0153).
//
// The older claim record held covered, non-covered, co-insurance and
// lifetime reserve days as numbers of its own; the newer structure keeps
// them as rows of bcccodes of type "V" with the codes "80" to "83" and the
// day count as amount. The old bcclaim is only read; only the new bcccodes
// in the work folder changes.
#pragma once

#include <string>

#include "engine/e4api.h"

namespace dbup::convert {

class ClaimRowFinder;

// The open new bcccodes, its tag BY_TYPESEQ selected, and its fields.
struct ClaimCodeTable {
  Code4* session;
  Data4* table;
  Field4* claim;   // CD_CLAIM
  Field4* type;    // CD_TYPE
  Field4* seq;     // CD_SEQ, text of at least two digits
  Field4* code;    // CD_CODE
  Field4* amount;  // CD_AMOUNT
  // Finds the claims' "V" rows in table; set before the first call.
  ClaimRowFinder* rows = nullptr;
};

// One claim's day counts into its "V" rows: nothing at all when every count
// is 0; otherwise each live "80" to "83" row takes its count (0 included),
// and each non-zero count without a row gets a new row numbered after the
// claim's highest "V" sequence. False when a write or append fails (the
// session's error is then cleared).
bool WriteDayValueCodes(const ClaimCodeTable& codes, long claim, long covered, long non_covered,
                        long coinsurance, long lifetime_reserve);

// old_dir holds the old bcclaim (visited in its tag CLM_ALL), new_dir the
// filled new bcccodes, which is packed and reindexed at the end. True without
// any change when the old claims lack one of the four day fields. Directories
// may lack their trailing separator.
bool Translate0153(Code4* session, const std::string& old_dir, const std::string& new_dir);

}  // namespace dbup::convert
