#include "convert/claim_names.h"

#include <algorithm>
#include <optional>
#include <span>

#include "convert/claim_row_fields.h"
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

// Appends a blank row of the claim and type with its three sequences; the
// caller fills the rest and writes it. False when the append fails: the row
// would be lost, so the translation fails rather than report it done.
template <typename RowFields>
bool AppendRow(Data4* table, const RowFields& row, long claim, const char* type, int seq_a,
               int seq_b, int seq_c) {
  if (d4appendBlank(table) != r4success) return false;
  f4assignInt(row.claim, static_cast<int>(claim));
  f4assign(row.type, type);
  f4assignInt(row.seq_a, seq_a);
  f4assignInt(row.seq_b, seq_b);
  f4assignInt(row.seq_c, seq_c);
  return true;
}

// The current row's third sequence; values of 0 or below count as 0.
template <typename RowFields>
long SeqC(const RowFields& row) {
  return std::max(0L, f4int(row.seq_c));
}

// Opens dir/table with its index and selects the tag.
bool OpenSelected(TableGuard* table, const std::string& dir, const char* name, const char* tag) {
  return table->OpenWithIndex(dir, name) && Positioned(table->SelectTop(tag));
}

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
  TableGuard names_;
  TableGuard segments_;
  TableGuard ids_;
  ClaimFields old_{};
  RecordNameFields nm_{};
  RecordSegmentFields re_{};
  RecordIdFields id_{};
  // The rows looked for in the three tables appended to.
  std::optional<ClaimRowFinder> name_rows_;
  std::optional<ClaimRowFinder> segment_rows_;
  std::optional<ClaimRowFinder> id_rows_;
  // The old record's values that outlive a call on its table, kept in
  // buffers reused from claim to claim.
  std::string control_number_;
  std::string provider_;
};

bool ClaimNameTranslation::OpenAll(const std::string& old_dir, const std::string& new_dir) {
  if (!OpenSelected(&claims_, old_dir, "bsclaim", "C_CLAIM") ||
      !OpenSelected(&names_, new_dir, "bsrecnm", "BY_TYPE") ||
      !OpenSelected(&segments_, new_dir, "bsrecrn", "BY_CLMTYP") ||
      !OpenSelected(&ids_, new_dir, "bsrecid", "BY_TYPE")) {
    return false;
  }
  FieldLookup claims(claims_);
  old_ = {claims("CLAIM"),
          claims.Optional("C_REFLNAME"),
          claims.Optional("C_REFFNAME"),
          claims.Optional("C_REFMI"),
          claims.Optional("C_REFSUFX"),
          claims.Optional("C_DOCIND"),
          claims.Optional("C_DOCTYPE"),
          claims.Optional("C_DOCACN"),
          claims.Optional("C_CPPROV"),
          claims.Optional("C_FACNAME"),
          claims.Optional("C_PAYER_S")};
  FieldLookup names(names_);
  nm_ = RecordNameFields::LookUp(names);
  FieldLookup segments(segments_);
  re_ = RecordSegmentFields::LookUp(segments, /*narrative_type_optional=*/true);
  FieldLookup ids(ids_);
  id_ = RecordIdFields::LookUp(ids);
  name_rows_.emplace(names_.table(), nm_.claim, nm_.type, std::vector<std::string>{"REFC"});
  segment_rows_.emplace(segments_.table(), re_.claim, re_.type, std::vector<std::string>{"PWC"});
  id_rows_.emplace(ids_.table(), id_.claim, id_.type, std::vector<std::string>{"FACC", "MSCP"});
  // A new table without a field this writes would get rows that say less
  // than the old claim did.
  return claims.AllFound() && names.AllFound() && segments.AllFound() && ids.AllFound() &&
         name_rows_->SetIndexAside(&names_, "BY_TYPE") &&
         segment_rows_->SetIndexAside(&segments_, "BY_CLMTYP") &&
         id_rows_->SetIndexAside(&ids_, "BY_TYPE");
}

bool ClaimNameTranslation::ReferringName(long claim) {
  if (TrimmedText(old_.last_name).empty()) return true;
  const WalkEnd end = name_rows_->Walk(ClaimKey(claim, "REFC"), [] { return false; });
  if (end == WalkEnd::kStopped) return true;  // the claim has its name row
  if (end == WalkEnd::kFailed) return false;
  const bool person = !TrimmedText(old_.first_name).empty();
  if (!AppendRow(names_.table(), nm_, claim, "REFC", 0, 0, 0)) return false;
  f4assign(nm_.qualifier, "DN");
  f4assign(nm_.entity, person ? "1" : "2");
  f4assignField(nm_.last_name, old_.last_name);
  if (person) {
    f4assignField(nm_.first_name, old_.first_name);
    f4assignField(nm_.middle, old_.middle_initial);
    f4assignField(nm_.suffix, old_.suffix);
  }
  if (!WriteCurrent(names_.table())) return false;
  name_rows_->Appended();
  return true;
}

bool ClaimNameTranslation::Paperwork(long claim) {
  const char* report_type = PaperworkReportType(TrimmedText(old_.doc_type));
  if (*report_type == '\0') return true;
  const char* transmission = PaperworkTransmission(TrimmedText(old_.doc_ind));
  control_number_.assign(TrimmedText(old_.doc_acn));
  long highest = 0;
  const WalkEnd end = segment_rows_->Walk(ClaimKey(claim, "PWC"), [&] {
    if (TrimmedText(re_.transmission) == transmission &&
        TrimmedText(re_.report_type) == report_type &&
        TrimmedText(re_.narrative) == control_number_) {
      return false;  // the same paperwork is there already
    }
    highest = std::max(highest, SeqC(re_));
    return true;
  });
  if (end == WalkEnd::kStopped) return true;
  if (end == WalkEnd::kFailed) return false;
  if (!AppendRow(segments_.table(), re_, claim, "PWC", 0, 0, static_cast<int>(highest + 1))) {
    return false;
  }
  f4assign(re_.segment, "PWK");
  f4assign(re_.report_type, report_type);
  f4assign(re_.transmission, transmission);
  f4assign(re_.narrative, control_number_.c_str());
  if (!WriteCurrent(segments_.table())) return false;
  segment_rows_->Appended();
  return true;
}

bool ClaimNameTranslation::Identifier(long claim) {
  provider_.assign(TrimmedText(old_.cp_prov));
  if (provider_.empty()) return true;
  const bool facility = !TrimmedText(old_.fac_name).empty();
  const int payer = facility ? 0 : PayerSequence(TrimmedText(old_.payer_seq));
  if (!facility && payer == 0) return true;
  const char* type = facility ? "FACC" : "MSCP";
  long highest = 0;
  const WalkEnd end = id_rows_->Walk(ClaimKey(claim, type), [&] {
    // A facility identifier with "LU" is the one this would add; the payer
    // rows are counted only, and one is added even beside an equal one.
    if (facility && TrimmedText(id_.qualifier) == "LU") return false;
    highest = std::max(highest, SeqC(id_));
    return true;
  });
  if (end == WalkEnd::kStopped) return true;
  if (end == WalkEnd::kFailed) return false;
  if (!AppendRow(ids_.table(), id_, claim, type, 0, payer, static_cast<int>(highest + 1))) {
    return false;
  }
  f4assign(id_.id, provider_.c_str());
  f4assign(id_.qualifier, facility ? "LU" : "1J");
  if (!WriteCurrent(ids_.table())) return false;
  id_rows_->Appended();
  return true;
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
  return name_rows_->Reindex() && segment_rows_->Reindex() && id_rows_->Reindex() &&
         engine::CloseInOrder({&claims_, &names_, &segments_, &ids_}) == 0;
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
