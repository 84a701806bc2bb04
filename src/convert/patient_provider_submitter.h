// The value conversions of three single-table steps, run on the filled new
// table in the work folder before it replaces the live one:
//
//   Update0121  patient  PT_CBSA filled from the old PT_MSA where blank
//   Update0147  bcprov   P_POAREQD "Y" for "MCA" providers whose provider
//                        number has the shape 2 characters, "0", 3 digits
//   Update0163  submit   X12 versions "004010A1" and output "A"
//
// Each visits the live records of the new table in record order and writes
// only the records its rule changes; records marked deleted are passed over.
// They return false, with no message, when a table or index cannot be
// opened, a positioning or skip fails, a field they read or write is missing,
// or a write fails. Every table is closed and the session's error cleared on
// every path. The writes keep the new table's index current: none reindexes.
#pragma once

#include <string>

#include "engine/e4api.h"

namespace dbup::convert {

// old_dir holds the live patient table (read through its tag BY_PCN), new_dir
// the new one. A new PT_CBSA that is blank takes the trimmed PT_MSA of the
// live old record with the same PT_PCN; a filled one is kept.
bool Translate0121(Code4* session, const std::string& old_dir, const std::string& new_dir);

// table.dbf and table.mdx in dir: sets P_POAREQD to "Y" where the line of
// business is "MCA" and P_ID (qualifier blank or "1C"), P_ANSIID1 or
// P_ANSIID2 (qualifier "1C") has the provider number shape. Never clears it.
bool Translate0147(Code4* session, const std::string& dir, const std::string& table);

// submit.dbf and submit.mdx in dir: every live record gets S_ANSIVER,
// S_ANSIV270 and S_ANSIV276 "004010A1", S_ANSIVDN "004010A1" for submitter
// type "1" and blank otherwise, and S_OUTPUT "A".
bool Translate0163(Code4* session, const std::string& dir);

// The two above in the shape of a step's translation: the work folder
// (new_dir) is theirs, with "bcprov" for the provider table.
bool Translate0147Step(Code4* session, const std::string& old_dir, const std::string& new_dir);
bool Translate0163Step(Code4* session, const std::string& old_dir, const std::string& new_dir);

}  // namespace dbup::convert
