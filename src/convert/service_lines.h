// The service line translation of step Update0169.
//
// Older professional service lines (bslinesa) carried, in fields of their
// own, the names of four providers of the line (purchased service, ordering,
// referring, supervising), a narrative with its type, two reference numbers
// with their qualifiers, and the line's deductible and coinsurance. The new
// structure keeps them as line-level rows of the per-claim tables: names in
// bsrecnm, narrative lines in bsrecrn, references in bsrecid and adjustments
// in bscob, each keyed by claim and line number.
//
// The translation reads only the old bslinesa of the old directory and only
// appends to the four per-claim tables of the new directory, which the common
// field copy has filled already. A line whose row of a kind is there already
// gets no second one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/e4api.h"

namespace dbup::convert {

// False when a table, index, tag or field it needs is missing, when
// positioning, a skip, a seek, reading a narrative, the append or write of
// any row, or a reindex fails. Writes no message; closes every table and
// resets the session's error code on every path.
bool Translate0169(Code4* session, const std::string& old_dir, const std::string& new_dir);

// The lines of a narrative's rows, each at most 80 characters. The text is
// cut at CR LF into at most fifty lines, each with the characters below
// code 32 and from 127 up dropped and trimmed; empty lines are left out
// (a line that cleans to nothing still counts among the fifty).
// When a line is longer than 80 characters or text follows the fiftieth
// line, all of it is joined with single blanks and cut into pieces of 80
// characters (inside words too), so that no text is lost.
void SplitNarrative(std::string_view text, std::vector<std::string>* lines);

}  // namespace dbup::convert
