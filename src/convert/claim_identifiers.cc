#include "convert/claim_identifiers.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "engine/guards.h"
#include "platform/path.h"

namespace dbup::convert {
namespace {

using engine::FieldLookup;
using engine::Positioned;
using engine::TableGuard;

// A trimmed field text copied out of the engine, whose buffer the next call
// on the same table may reuse; a role needs all four of its texts at once.
// A missing field reads as empty.
class HeldText {
 public:
  explicit HeldText(Field4* field) {
    const std::string_view text =
        field == nullptr ? std::string_view() : engine::TrimmedText(field);
    size_ = std::min(text.size(), sizeof text_);
    std::memcpy(text_, text.data(), size_);
  }
  std::string_view view() const { return {text_, size_}; }
  bool empty() const { return size_ == 0; }

 private:
  char text_[256];
  size_t size_;
};

bool Filled(Field4* field) {
  return !engine::TrimmedText(field).empty();
}

// "S" (a social security number) gives "34", any other single letter "24"
// (an employer's number); qualifiers of other lengths are kept as entered.
std::string_view LineQualifier(std::string_view qualifier) {
  if (qualifier == "S") return "34";
  if (qualifier.size() == 1) return "24";
  return qualifier;
}

bool AppendRow(const IdentifierTable& out, const ClaimNumber& claim, const char* role, int line,
               int sequence, std::string_view id, std::string_view qualifier) {
  const int number = claim.value();  // a claim text that is no number throws before the append
  if (d4appendBlank(out.table) != r4success) return false;
  const RecordIdFields& f = out.fields;
  f4assignInt(f.claim, number);
  f4assign(f.type, role);
  f4assignInt(f.seq_a, 0);
  f4assignInt(f.seq_b, line);
  f4assignInt(f.seq_c, sequence);
  engine::AssignText(f.id, id);
  engine::AssignText(f.qualifier, qualifier);
  return engine::WriteCurrent(out.table);
}

// Opens the new record identifier table on tag ID_CLAIM with its fields.
bool OpenIdentifierTable(TableGuard& guard, const std::string& dir, const char* table,
                         IdentifierTable* out) {
  if (!guard.OpenWithIndex(dir, table) || !Positioned(guard.SelectTop("ID_CLAIM"))) return false;
  FieldLookup field(guard);
  *out = IdentifierTable{guard.table(), RecordIdFields::LookUp(field)};
  field.Done();
  const RecordIdFields& f = out->fields;
  for (Field4* handle : {f.claim, f.type, f.seq_a, f.seq_b, f.seq_c, f.id, f.qualifier}) {
    if (handle == nullptr) return false;
  }
  return true;
}

// The common field copy brought the old table's rows of the step's roles
// over; the translation writes them anew, so they are marked here and go
// with the pack at the end. Which rows go does not depend on the order, so
// they are read in record order, without the tag's work at every step.
bool PurgeRoles(const IdentifierTable& ids, std::initializer_list<std::string_view> roles) {
  d4tagSelectP(ids.table, nullptr);
  const bool visited = engine::VisitLiveRecords(ids.table, d4top(ids.table), [&] {
    const std::string_view type = engine::TrimmedText(ids.fields.type);
    if (std::find(roles.begin(), roles.end(), type) != roles.end()) d4delete(ids.table);
    return true;
  });
  return visited && Positioned(d4top(ids.table));
}

// After the purge nothing is read in tag order from the identifier table:
// its rows are only appended, so a key update per row would be wasted on
// the reindex at the end.
bool AppendOnly(TableGuard& guard) {
  return guard.CloseIndex() == 0;
}

// The rows were appended with the index closed (see AppendOnly); the pack
// and the reindex rebuild every tag from the records.
bool PackAndReindex(TableGuard& guard, const std::string& dir, const char* table) {
  return guard.OpenIndex(JoinPath(dir, std::string(table) + ".mdx")) &&
         d4pack(guard.table()) == r4success && d4reindex(guard.table()) == r4success;
}

// Opens an old claim or line table in old_dir on `tag`.
bool OpenOld(TableGuard& guard, const std::string& dir, const char* table, const char* tag) {
  return guard.OpenWithIndex(dir, table) && Positioned(guard.SelectTop(tag));
}

}  // namespace

ClaimNumber::ClaimNumber(const char* text) {
  if (text == nullptr) text = "";
  const size_t kept = std::min(std::strlen(text), sizeof text_ - 1);
  std::memcpy(text_, text, kept);
  text_[kept] = '\0';

  const char* p = text;
  while (*p == ' ') ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  long long magnitude = 0;
  const char* digits = p;
  for (; *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > 2147483648LL) return;
  }
  if (p == digits || *p != '\0') return;
  const long long v = negative ? -magnitude : magnitude;
  if (v > 2147483647LL) return;
  value_ = static_cast<int>(v);
  valid_ = true;
}

int ClaimNumber::value() const {
  if (!valid_)
    throw std::invalid_argument("'" + std::string(text_) + "' is not a valid integer value");
  return value_;
}

bool IsUpinFormat(std::string_view text) {
  if (text.size() != 6) return false;
  size_t letters = 0;
  while (letters < text.size() && text[letters] >= 'A' && text[letters] <= 'Z') ++letters;
  if (letters < 1 || letters > 3) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(letters), text.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

bool WriteRoleIdentifiers(const IdentifierTable& out, const ClaimNumber& claim, const char* role,
                          const ClaimRoleFields& in) {
  const HeldText tax_id(in.tax_id), id(in.id);
  // Most roles are empty: their type and qualifier need not be read.
  if (tax_id.empty() && id.empty()) return true;
  const HeldText tax_type(in.tax_type), qualifier(in.qualifier);
  int sequence = 1;
  if (!tax_id.empty() && !tax_type.empty()) {
    const std::string_view tax_qualifier = tax_type.view() == "S" ? "34" : "24";
    if (!AppendRow(out, claim, role, 0, 1, tax_id.view(), tax_qualifier)) return false;
    sequence = 2;
  }
  if (id.empty()) return true;
  return AppendRow(out, claim, role, 0, sequence, id.view(), qualifier.view());
}

bool WriteRoleIdentifiers(const IdentifierTable& out, const ClaimNumber& claim, const char* role,
                          int line, const LinePairFields& in) {
  const HeldText first(in.first), second(in.second);
  if (first.empty() && second.empty()) return true;
  const HeldText first_qualifier(in.first_qualifier), second_qualifier(in.second_qualifier);
  std::string_view q1 = first_qualifier.view(), q2 = second_qualifier.view();
  // Two identifiers without qualifiers: a UPIN among them is recognised by
  // its shape.
  if (!first.empty() && !second.empty() && q1.empty() && q2.empty()) {
    if (IsUpinFormat(first.view())) q1 = "1G";
    if (IsUpinFormat(second.view())) q2 = "1G";
  }
  int sequence = 1;
  if (!first.empty()) {
    if (!AppendRow(out, claim, role, line, 1, first.view(), LineQualifier(q1))) return false;
    sequence = 2;
  }
  if (second.empty()) return true;
  return AppendRow(out, claim, role, line, sequence, second.view(), LineQualifier(q2));
}

bool WriteRoleIdentifiers(const IdentifierTable& out, const ClaimNumber& claim, const char* role,
                          int line, const LineSingleFields& in) {
  const HeldText id(in.id);
  if (id.empty()) return true;
  const HeldText qualifier(in.qualifier);
  return AppendRow(out, claim, role, line, 1, id.view(), qualifier.view());
}

bool Translate0107(Code4* session, const std::string& old_dir, const std::string& new_dir) {
  // Declared in reverse: they close old claims, new claims, identifiers.
  TableGuard id_guard(session), new_claims(session), old_claims(session);
  IdentifierTable ids;
  if (!OpenOld(old_claims, old_dir, "bcclaim", "CLM_ALL") ||
      !new_claims.OpenWithIndex(new_dir, "bcclaim") ||
      !Positioned(new_claims.SelectTop("CLM_ALL")) ||
      !OpenIdentifierTable(id_guard, new_dir, "bcrecid", &ids) ||
      !PurgeRoles(ids, {"ATTC", "OPRC", "OTHC"}) || !AppendOnly(id_guard)) {
    return false;
  }

  FieldLookup old_field(old_claims), new_field(new_claims);
  Field4* claim = old_field("CLAIM");
  const ClaimRoleFields attending{old_field("C_ATTENDID"), old_field("C_ATTENDTP"),
                                  old_field("C_ATTEND"), old_field("C_ATTENDQ")};
  const ClaimRoleFields operating{old_field("C_OPERPID"), old_field("C_OPERPTP"),
                                  old_field("C_OPERPHYS"), old_field("C_OPERQ")};
  const ClaimRoleFields other1{old_field("C_OTHER1ID"), old_field("C_OTHER1TP"),
                               old_field("C_OTHER1"), old_field("C_OTHER1Q")};
  const ClaimRoleFields other2{old_field("C_OTHER2ID"), old_field("C_OTHER2TP"),
                               old_field("C_OTHER2"), old_field("C_OTHER2Q")};
  Field4* const old_operating_ln = old_field("C_OPERPLN");
  Field4* const old_other1[] = {old_field("C_OTHER1LN"), old_field("C_OTHER1FN"),
                                old_field("C_OTHER1MI")};
  Field4* const old_other2[] = {old_field("C_OTHER2LN"), old_field("C_OTHER2FN"),
                                old_field("C_OTHER2MI")};
  Field4* const new_operating[] = {new_field("C_OPERPLN"), new_field("C_OPERPFN"),
                                   new_field("C_OPERPMI")};
  Field4* const new_other1[] = {new_field("C_OTHER1LN"), new_field("C_OTHER1FN"),
                                new_field("C_OTHER1MI")};
  old_field.Done();
  new_field.Done();
  for (Field4* f : {claim, attending.id, operating.id, other1.id, other2.id, old_operating_ln}) {
    if (f == nullptr) return false;
  }
  for (Field4* const* names : {old_other1, old_other2, new_operating, new_other1}) {
    if (std::find(names, names + 3, nullptr) != names + 3) return false;
  }

  // A claim number that repeats would otherwise find the first of its new
  // records each time, which would get the names of every one of them. The
  // copy kept the records' order, so the n-th old record of a number is the
  // n-th new one.
  std::string last_claim;
  int repeats = 0;
  const bool visited = engine::VisitLiveRecords(old_claims.table(), d4top(old_claims.table()), [&] {
    const char* claim_text = f4str(claim);
    repeats = claim_text == last_claim ? repeats + 1 : 0;
    last_claim = claim_text;
    int found = d4seek(new_claims.table(), claim_text);
    for (int n = 0; n < repeats && found == r4found; ++n) {
      found = d4seekNext(new_claims.table(), claim_text);
    }
    if (found != r4found) return false;
    const ClaimNumber number(claim_text);
    // A slot is empty when its last name and its second identifier both
    // are; tax identifiers alone do not fill it.
    const bool operating_filled = Filled(old_operating_ln) || Filled(operating.id);
    const bool other1_filled = Filled(old_other1[0]) || Filled(other1.id);
    const bool other2_filled = Filled(old_other2[0]) || Filled(other2.id);
    const bool shift_up = !operating_filled && other1_filled && other2_filled;
    const bool move_second = other2_filled && (!operating_filled || !other1_filled);
    for (int i = 0; i < 3; ++i) {
      if (shift_up) f4assignField(new_operating[i], old_other1[i]);
      if (move_second) f4assignField(new_other1[i], old_other2[i]);
    }
    if ((shift_up || move_second) && !engine::WriteCurrent(new_claims.table())) return false;
    return WriteRoleIdentifiers(ids, number, "ATTC", attending) &&
           WriteRoleIdentifiers(ids, number, "OPRC", shift_up ? other1 : operating) &&
           WriteRoleIdentifiers(ids, number, "OTHC", move_second ? other2 : other1);
  });
  return visited && d4reindex(new_claims.table()) == r4success &&
         PackAndReindex(id_guard, new_dir, "bcrecid") &&
         engine::CloseInOrder({&old_claims, &new_claims, &id_guard}) == 0;
}

bool Translate0115(Code4* session, const std::string& old_dir, const std::string& new_dir) {
  TableGuard id_guard(session), old_claims(session);
  IdentifierTable ids;
  if (!OpenOld(old_claims, old_dir, "bsclaim", "CLM_ALL") ||
      !OpenIdentifierTable(id_guard, new_dir, "bsrecid", &ids) ||
      !PurgeRoles(ids, {"REFC", "FACC"}) || !AppendOnly(id_guard)) {
    return false;
  }
  FieldLookup field(old_claims);
  Field4* claim = field("CLAIM");
  const ClaimRoleFields referring{field("C_REFTAXID"), field("C_REFTAXTP"), field("C_REFUPIN"),
                                  field("C_REFIDTP")};
  const ClaimRoleFields facility{field("C_FACTAXID"), field("C_FACTAXTP"), field("C_FACID"),
                                 field("C_FACIDTP")};
  field.Done();
  if (claim == nullptr || referring.id == nullptr || facility.id == nullptr) return false;

  const bool visited = engine::VisitLiveRecords(old_claims.table(), d4top(old_claims.table()), [&] {
    const ClaimNumber number(f4str(claim));
    return WriteRoleIdentifiers(ids, number, "REFC", referring) &&
           WriteRoleIdentifiers(ids, number, "FACC", facility);
  });
  return visited && PackAndReindex(id_guard, new_dir, "bsrecid") &&
         engine::CloseInOrder({&old_claims, &id_guard}) == 0;
}

bool Translate0116(Code4* session, const std::string& old_dir, const std::string& new_dir) {
  TableGuard id_guard(session), old_lines(session);
  IdentifierTable ids;
  if (!OpenOld(old_lines, old_dir, "bslines", "L_CLAIM") ||
      !OpenIdentifierTable(id_guard, new_dir, "bsrecid", &ids) || !PurgeRoles(ids, {"PSSL"}) ||
      !AppendOnly(id_guard)) {
    return false;
  }
  FieldLookup field(old_lines);
  Field4* claim = field("CLAIM");
  Field4* line = field("LINE");
  const LineSingleFields purchased{field("L_PURSVCID"), field("L_PURSVCTP")};
  field.Done();
  if (claim == nullptr || line == nullptr || purchased.id == nullptr) return false;

  const bool visited = engine::VisitLiveRecords(old_lines.table(), d4top(old_lines.table()), [&] {
    const ClaimNumber number(f4str(claim));
    return WriteRoleIdentifiers(ids, number, "PSSL", static_cast<int>(f4int(line)), purchased);
  });
  return visited && PackAndReindex(id_guard, new_dir, "bsrecid") &&
         engine::CloseInOrder({&old_lines, &id_guard}) == 0;
}

bool Translate0117(Code4* session, const std::string& old_dir, const std::string& new_dir) {
  TableGuard id_guard(session), old_lines(session);
  IdentifierTable ids;
  if (!OpenOld(old_lines, old_dir, "bslinesa", "L_CLAIM") ||
      !OpenIdentifierTable(id_guard, new_dir, "bsrecid", &ids) ||
      !PurgeRoles(ids, {"SUPL", "ORDL", "REFL", "FACL"}) || !AppendOnly(id_guard)) {
    return false;
  }
  FieldLookup field(old_lines);
  Field4* claim = field("CLAIM");
  Field4* line = field("LINE");
  const LinePairFields supervising{field("LA_SUPR"), field("LA_SUPRTP"), field("LA_SUPRUPN"),
                                   field("LA_SUPRUTP")};
  const LinePairFields ordering{field("LA_ORDR"), field("LA_ORDRTP"), field("LA_ORDRUPN"),
                                field("LA_ORDRUTP")};
  const LinePairFields referring{field("LA_REFR"), field("LA_REFRTP"), field("LA_REFRUPN"),
                                 field("LA_REFRUTP")};
  const LinePairFields facility{field("LA_FACID"), field("LA_FACIDTP"), field("LA_FACTXID"),
                                field("LA_FACTXTP")};
  field.Done();
  if (claim == nullptr || line == nullptr) return false;

  const bool visited = engine::VisitLiveRecords(old_lines.table(), d4top(old_lines.table()), [&] {
    const ClaimNumber number(f4str(claim));
    const int line_number = static_cast<int>(f4int(line));
    return WriteRoleIdentifiers(ids, number, "SUPL", line_number, supervising) &&
           WriteRoleIdentifiers(ids, number, "ORDL", line_number, ordering) &&
           WriteRoleIdentifiers(ids, number, "REFL", line_number, referring) &&
           WriteRoleIdentifiers(ids, number, "FACL", line_number, facility);
  });
  return visited && PackAndReindex(id_guard, new_dir, "bsrecid") &&
         engine::CloseInOrder({&old_lines, &id_guard}) == 0;
}

}  // namespace dbup::convert
