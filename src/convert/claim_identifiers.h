// The claim identifier relocation: provider identifiers that older
// structures kept as fields of a claim or service line record become rows
// of the record identifier table (bcrecid for institutional claims, bsrecid
// for professional ones), one row per identifier of a role.
//
// Each translation reads the old claim or line table from the old directory
// (the untouched backup) and writes only into the new tables of the new
// directory, which the common field copy has filled already. Rows of the
// step's roles that the copy brought over are purged first, so a table that
// held them ends up without duplicates; rows of other roles stay.
//
// A translation returns false when a table, index, tag or field it needs is
// missing, or when positioning, a write, the pack or a reindex fails; it
// throws std::invalid_argument when a claim number that it writes is not an
// integer. It writes no message, and closes every table and resets the
// session's error code on every path.
#pragma once

#include <string>
#include <string_view>

#include "convert/claim_row_fields.h"
#include "engine/e4api.h"

namespace dbup::convert {

bool Translate0107(Code4* session, const std::string& old_dir, const std::string& new_dir);
bool Translate0115(Code4* session, const std::string& old_dir, const std::string& new_dir);
bool Translate0116(Code4* session, const std::string& old_dir, const std::string& new_dir);
bool Translate0117(Code4* session, const std::string& old_dir, const std::string& new_dir);

// True for a UPIN's shape: exactly six characters, one to three capital
// letters "A" to "Z" followed by digits.
bool IsUpinFormat(std::string_view text);

// The open record identifier table and its field handles.
struct IdentifierTable {
  Data4* table = nullptr;
  RecordIdFields fields{};
};

// A claim number as the old record holds it: the field text, parsed as a
// decimal integer with leading blanks allowed. Parsing never throws; asking
// for the value of a text that is not an integer does, so a record that
// writes no row passes whatever its claim text.
class ClaimNumber {
 public:
  explicit ClaimNumber(const char* text);
  int value() const;  // throws std::invalid_argument

 private:
  char text_[32];
  bool valid_ = false;
  int value_ = 0;
};

// The source fields of a role in the old record. A null handle reads as an
// empty text, except where a form says the field must exist.
struct ClaimRoleFields {  // "ATTC", "OPRC", "OTHC", "REFC", "FACC"
  Field4* tax_id;
  Field4* tax_type;
  Field4* id;  // must exist
  Field4* qualifier;
};
struct LinePairFields {  // "SUPL", "ORDL", "REFL", "FACL"
  Field4* first;
  Field4* first_qualifier;
  Field4* second;
  Field4* second_qualifier;
};
struct LineSingleFields {  // "PSSL"
  Field4* id;              // must exist
  Field4* qualifier;
};

// Append the rows of one role for the current old record; false when an
// append or write fails.
bool WriteRoleIdentifiers(const IdentifierTable& out, const ClaimNumber& claim, const char* role,
                          const ClaimRoleFields& in);
bool WriteRoleIdentifiers(const IdentifierTable& out, const ClaimNumber& claim, const char* role,
                          int line, const LinePairFields& in);
bool WriteRoleIdentifiers(const IdentifierTable& out, const ClaimNumber& claim, const char* role,
                          int line, const LineSingleFields& in);

}  // namespace dbup::convert
