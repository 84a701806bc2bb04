#include "convert/claim_names.h"

#include <algorithm>
#include <span>

#include "convert/claim_rows.h"
#include "engine/guards.h"
#include "platform/text.h"

namespace dbup::convert {
namespace {

using engine::FieldLookup;
using engine::Positioned;
using engine::TableGuard;
using engine::TrimmedText;
using engine::WriteCurrent;

struct CodePair {
  const char* from;
  const char* to;
};

constexpr CodePair kReportTypes[] = {
    {"A", "B2"}, {"B", "EB"}, {"C", "DG"}, {"D", "OB"}, {"E", "CT"}, {"F", "CT"}, {"G", "PZ"},
    {"H", "OZ"}, {"I", "PO"}, {"J", "B2"}, {"L", "77"}, {"M", "AS"}, {"N", "B2"}, {"O", "B3"},
    {"P", "B4"}, {"Q", "CT"}, {"R", "DA"}, {"S", "DS"}, {"T", "MT"}, {"U", "NN"}, {"V", "OZ"},
    {"W", "PN"}, {"Y", "OZ"}, {"Z", "OZ"}, {"1", "RB"}, {"2", "RR"}, {"3", "RT"},
};

constexpr CodePair kTransmissions[] = {
    {"1", "BM"}, {"2", "FX"}, {"3", "AA"}, {"L", "EL"}, {"M", "EM"},
};

const char* Lookup(std::span<const CodePair> table, std::string_view code, const char* otherwise) {
  for (const CodePair& pair : table) {
    if (code == pair.from) return pair.to;
  }
  return otherwise;
}

// Payer sequence 1 to 3 of C_PAYER_S, 0 for anything else.
int PayerSequence(std::string_view text) {
  if (text == "01") return 1;
  if (text == "02") return 2;
  if (text == "03") return 3;
  return 0;
}

// The old claim's fields; any but CLAIM may be missing and then reads empty.
struct ClaimFields {
  Field4* claim;
  Field4* last_name;
  Field4* first_name;
  Field4* middle_initial;
  Field4* suffix;
  Field4* doc_ind;
  Field4* doc_type;
  Field4* doc_acn;
  Field4* cp_prov;
  Field4* fac_name;
  Field4* payer_seq;
};

// The fields every per-claim table starts with: claim, type, three sequences.
struct RowFields {
  Field4* claim;
  Field4* type;
  Field4* seq_a;
  Field4* seq_b;
  Field4* seq_c;

  bool Complete() const { return claim && type && seq_a && seq_b && seq_c; }
};

RowFields LookUpRow(const FieldLookup& field, const char* prefix) {
  const std::string p(prefix);
  return {field((p + "CLAIM").c_str()), field((p + "TYPE").c_str()), field((p + "SEQA").c_str()),
          field((p + "SEQB").c_str()), field((p + "SEQC").c_str())};
}

// One per-claim table of the new structure with its tag selected.
class ClaimRowTable {
 public:
  explicit ClaimRowTable(Code4* session) : guard_(session) {}

  bool Open(const std::string& dir, const char* table, const char* tag, const char* prefix) {
    if (!guard_.OpenWithIndex(dir, table) || !Positioned(guard_.SelectTop(tag))) return false;
    FieldLookup field(guard_);
    row_ = LookUpRow(field, prefix);
    return true;
  }
  Data4* table() const { return guard_.table(); }
  const TableGuard& guard() const { return guard_; }

  // Appends a row of the claim and type with its three sequences. False
  // when the append fails: the row would be lost, so the translation fails
  // rather than report it done.
  bool Append(long claim, const char* type, int seq_a, int seq_b, int seq_c) {
    if (d4appendBlank(table()) != r4success) return false;
    f4assignInt(row_.claim, static_cast<int>(claim));
    f4assign(row_.type, type);
    f4assignInt(row_.seq_a, seq_a);
    f4assignInt(row_.seq_b, seq_b);
    f4assignInt(row_.seq_c, seq_c);
    return true;
  }
  // The row's third sequence, values of 0 or below counting as 0.
  long SeqC() const { return std::max(0L, f4int(row_.seq_c)); }
  bool Complete() const { return row_.Complete(); }

 private:
  TableGuard guard_;
  RowFields row_{};
};

class ClaimNameTranslation {
 public:
  explicit ClaimNameTranslation(Code4* session)
      : claims_(session), names_(session), segments_(session), ids_(session) {}

  bool Run(const std::string& old_dir, const std::string& new_dir);

 private:
  bool OpenAll(const std::string& old_dir, const std::string& new_dir);
  bool ReferringName(long claim);
  bool Paperwork(long claim);
  bool Identifier(long claim);

  TableGuard claims_;
  ClaimRowTable names_;
  ClaimRowTable segments_;
  ClaimRowTable ids_;
  ClaimFields old_{};
  Field4* nm_qual_ = nullptr;
  Field4* nm_entcd_ = nullptr;
  Field4* nm_lname_ = nullptr;
  Field4* nm_fname_ = nullptr;
  Field4* nm_mi_ = nullptr;
  Field4* nm_sufx_ = nullptr;
  Field4* re_segid_ = nullptr;
  Field4* re_pwrtc_ = nullptr;
  Field4* re_pwatc_ = nullptr;
  Field4* re_nrtva_ = nullptr;
  Field4* id_id_ = nullptr;
  Field4* id_idtp_ = nullptr;
  // The old record's values that outlive a call on its table, kept in
  // buffers reused from claim to claim.
  std::string control_number_;
  std::string provider_;
};

bool ClaimNameTranslation::OpenAll(const std::string& old_dir, const std::string& new_dir) {
  if (!claims_.OpenWithIndex(old_dir, "bsclaim") || !Positioned(claims_.SelectTop("C_CLAIM"))) {
    return false;
  }
  if (!names_.Open(new_dir, "bsrecnm", "BY_TYPE", "NM_") ||
      !segments_.Open(new_dir, "bsrecrn", "BY_CLMTYP", "RE_") ||
      !ids_.Open(new_dir, "bsrecid", "BY_TYPE", "ID_")) {
    return false;
  }
  {
    FieldLookup field(claims_);
    old_ = {field("CLAIM"),
            field.Optional("C_REFLNAME"),
            field.Optional("C_REFFNAME"),
            field.Optional("C_REFMI"),
            field.Optional("C_REFSUFX"),
            field.Optional("C_DOCIND"),
            field.Optional("C_DOCTYPE"),
            field.Optional("C_DOCACN"),
            field.Optional("C_CPPROV"),
            field.Optional("C_FACNAME"),
            field.Optional("C_PAYER_S")};
  }
  {
    FieldLookup field(names_.guard());
    nm_qual_ = field("NM_QUAL");
    nm_entcd_ = field("NM_ENTCD");
    nm_lname_ = field("NM_LNAME");
    nm_fname_ = field("NM_FNAME");
    nm_mi_ = field("NM_MI");
    nm_sufx_ = field("NM_SUFX");
  }
  {
    FieldLookup field(segments_.guard());
    re_segid_ = field("RE_SEGID");
    re_pwrtc_ = field("RE_PWRTC");
    re_pwatc_ = field("RE_PWATC");
    re_nrtva_ = field("RE_NRTVA");
  }
  {
    FieldLookup field(ids_.guard());
    id_id_ = field("ID_ID");
    id_idtp_ = field("ID_IDTP");
  }
  // A new table without a field this writes would get rows that say less
  // than the old claim did.
  return old_.claim && names_.Complete() && segments_.Complete() && ids_.Complete() && nm_qual_ &&
         nm_entcd_ && nm_lname_ && nm_fname_ && nm_mi_ && nm_sufx_ && re_segid_ && re_pwrtc_ &&
         re_pwatc_ && re_nrtva_ && id_id_ && id_idtp_;
}

bool ClaimNameTranslation::ReferringName(long claim) {
  if (TrimmedText(old_.last_name).empty()) return true;
  const WalkEnd end = WalkClaimRows(names_.table(), ClaimKey(claim, "REFC"), [] { return false; });
  if (end == WalkEnd::kStopped) return true;  // the claim has its name row
  if (end == WalkEnd::kFailed) return false;
  const bool person = !TrimmedText(old_.first_name).empty();
  if (!names_.Append(claim, "REFC", 0, 0, 0)) return false;
  f4assign(nm_qual_, "DN");
  f4assign(nm_entcd_, person ? "1" : "2");
  f4assignField(nm_lname_, old_.last_name);
  if (person) {
    f4assignField(nm_fname_, old_.first_name);
    f4assignField(nm_mi_, old_.middle_initial);
    f4assignField(nm_sufx_, old_.suffix);
  }
  return WriteCurrent(names_.table());
}

bool ClaimNameTranslation::Paperwork(long claim) {
  const char* report_type = PaperworkReportType(TrimmedText(old_.doc_type));
  if (*report_type == '\0') return true;
  const char* transmission = PaperworkTransmission(TrimmedText(old_.doc_ind));
  control_number_.assign(TrimmedText(old_.doc_acn));
  long highest = 0;
  const WalkEnd end = WalkClaimRows(segments_.table(), ClaimKey(claim, "PWC"), [&] {
    if (TrimmedText(re_pwatc_) == transmission && TrimmedText(re_pwrtc_) == report_type &&
        TrimmedText(re_nrtva_) == control_number_) {
      return false;  // the same paperwork is there already
    }
    highest = std::max(highest, segments_.SeqC());
    return true;
  });
  if (end == WalkEnd::kStopped) return true;
  if (end == WalkEnd::kFailed) return false;
  if (!segments_.Append(claim, "PWC", 0, 0, static_cast<int>(highest + 1))) return false;
  f4assign(re_segid_, "PWK");
  f4assign(re_pwrtc_, report_type);
  f4assign(re_pwatc_, transmission);
  f4assign(re_nrtva_, control_number_.c_str());
  return WriteCurrent(segments_.table());
}

bool ClaimNameTranslation::Identifier(long claim) {
  provider_.assign(TrimmedText(old_.cp_prov));
  if (provider_.empty()) return true;
  const bool facility = !TrimmedText(old_.fac_name).empty();
  const int payer = facility ? 0 : PayerSequence(TrimmedText(old_.payer_seq));
  if (!facility && payer == 0) return true;
  const char* type = facility ? "FACC" : "MSCP";
  long highest = 0;
  const WalkEnd end = WalkClaimRows(ids_.table(), ClaimKey(claim, type), [&] {
    // A facility identifier with "LU" is the one this would add; the payer
    // rows are counted only, and one is added even beside an equal one.
    if (facility && TrimmedText(id_idtp_) == "LU") return false;
    highest = std::max(highest, ids_.SeqC());
    return true;
  });
  if (end == WalkEnd::kStopped) return true;
  if (end == WalkEnd::kFailed) return false;
  if (!ids_.Append(claim, type, 0, payer, static_cast<int>(highest + 1))) return false;
  f4assign(id_id_, provider_.c_str());
  f4assign(id_idtp_, facility ? "LU" : "1J");
  return WriteCurrent(ids_.table());
}

bool ClaimNameTranslation::Run(const std::string& old_dir, const std::string& new_dir) {
  if (!OpenAll(old_dir, new_dir)) return false;
  Data4* claims = claims_.table();
  int rc = d4top(claims);
  while (rc == r4success) {
    if (!d4deleted(claims)) {
      const long claim = f4int(old_.claim);
      if (!ReferringName(claim) || !Paperwork(claim) || !Identifier(claim)) return false;
    }
    rc = d4skip(claims, 1);
  }
  // Anything but the end of the table would revisit or lose claims.
  if (rc != r4eof) return false;
  return d4reindex(names_.table()) == 0 && d4reindex(segments_.table()) == 0 &&
         d4reindex(ids_.table()) == 0;
}

}  // namespace

const char* PaperworkReportType(std::string_view doc_type) {
  return Lookup(kReportTypes, doc_type, "");
}

const char* PaperworkTransmission(std::string_view doc_ind) {
  return Lookup(kTransmissions, doc_ind, "AA");
}

bool Translate0167(Code4* session, const std::string& old_dir, const std::string& new_dir) {
  ClaimNameTranslation translation(session);
  return translation.Run(old_dir, new_dir);
}

}  // namespace dbup::convert
