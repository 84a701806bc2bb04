#include "convert/service_lines.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "convert/claim_row_fields.h"
#include "convert/claim_rows.h"
#include "engine/guards.h"

namespace dbup::convert {
namespace {

using engine::FieldDouble;
using engine::FieldLookup;
using engine::Positioned;
using engine::TableGuard;
using engine::TrimmedText;
using engine::WriteCurrent;

constexpr size_t kNarrativeLines = 50;
constexpr size_t kNarrativeWidth = 80;  // RE_NRTVA

// The five tables, opened in this order and closed in it on every path.
struct LineTables {
  explicit LineTables(Code4* s) : old_lines(s), names(s), segments(s), identifiers(s), cob(s) {}
  ~LineTables() { Close(); }
  int Close() { return engine::CloseInOrder({&old_lines, &names, &segments, &identifiers, &cob}); }

  TableGuard old_lines;    // bslinesa, L_CLAIM
  TableGuard names;        // bsrecnm, BY_TYPE
  TableGuard segments;     // bsrecrn, BY_CLMTYP
  TableGuard identifiers;  // bsrecid, BY_TYPE
  TableGuard cob;          // bscob, BY_CLMTYP
};

// The line-level rows that the translation looks for in the tables it
// appends to.
struct LineRowFinders {
  ClaimRowFinder names;
  ClaimRowFinder segments;
  ClaimRowFinder identifiers;
  ClaimRowFinder cob;
};

struct NameParts {
  std::string last, first, middle, suffix;
};

struct ProviderFields {
  Field4* last;
  Field4* first;
  Field4* middle;
  Field4* suffix;
  NameParts Read() const {
    NameParts parts;
    parts.last = TrimmedText(last);
    // Without a last name there is no row, and the rest is not needed.
    if (parts.last.empty()) return parts;
    parts.first = TrimmedText(first);
    parts.middle = TrimmedText(middle);
    parts.suffix = TrimmedText(suffix);
    return parts;
  }
};

struct OldLineFields {
  Field4* claim;              // CLAIM
  Field4* line;               // LINE
  Field4* purchased_service;  // LA_PURSVNM
  ProviderFields ordering;
  ProviderFields referring;
  ProviderFields supervising;
  Field4* narrative;  // LA_NRTV, a memo
  Field4* narrative_type;
  Field4* reference_1;
  Field4* reference_type_1;
  Field4* reference_2;
  Field4* reference_type_2;
  Field4* deductible;
  Field4* coinsurance;
};

// "SMITH, JOHN A": last name before the first comma; after it the first
// name up to the first blank and the rest as the middle initial (cut by the
// field). Without a comma, an organisation's name.
NameParts SplitPurchasedServiceName(std::string_view name) {
  NameParts parts;
  const size_t comma = name.find(',');
  if (comma == std::string_view::npos) {
    parts.last = name;
    return parts;
  }
  parts.last = TrimText(name.substr(0, comma));
  const std::string_view rest = TrimText(name.substr(comma + 1));
  const size_t blank = rest.find(' ');
  if (blank == std::string_view::npos) {
    parts.first = rest;
  } else {
    parts.first = TrimText(rest.substr(0, blank));
    parts.middle = TrimText(rest.substr(blank + 1));
  }
  return parts;
}

// Drops every character below code 32 and from 127 up into *out, then
// trims; reuses out's storage.
void CleanNarrativeInto(std::string_view text, std::string* out) {
  out->clear();
  for (char c : text) {
    const auto code = static_cast<unsigned char>(c);
    if (code >= 32 && code < 127) out->push_back(c);
  }
  const std::string_view kept = TrimText(*out);
  const size_t begin = static_cast<size_t>(kept.data() - out->data());
  out->resize(begin + kept.size());
  out->erase(0, begin);
}

// The whole work of one call, on open tables with their field handles.
class LineTranslation {
 public:
  explicit LineTranslation(LineTables& t) : t_(t) {}

  bool LookUpFields();
  // The current old line's rows; false ends the translation.
  bool TranslateLine();
  // Rebuilds the indexes of the four tables appended to.
  bool Reindex();

 private:
  bool WriteLineName(const char* type, const char* qualifier, const NameParts& name);
  bool WriteNarrative();
  bool WriteReferences();
  bool WriteLineAdjustment(const char* group, const char* reason, double amount);
  WalkEnd LineRow(ClaimRowFinder& rows, const char* type, Field4* line_field);
  void FillRowKey(Field4* claim, Field4* type, Field4* seq_a, Field4* seq_b, const char* row_type);

  LineTables& t_;
  OldLineFields old_{};
  RecordNameFields names_{};
  RecordSegmentFields segments_{};
  RecordIdFields ids_{};
  CobFields cob_{};
  std::optional<LineRowFinders> rows_;
  long claim_ = 0;
  long line_ = 0;
  std::vector<std::string> narrative_;
};

bool LineTranslation::LookUpFields() {
  FieldLookup old_lines(t_.old_lines);
  auto provider = [&](const char* last, const char* first, const char* middle, const char* suffix) {
    return ProviderFields{old_lines(last), old_lines(first), old_lines(middle), old_lines(suffix)};
  };
  old_ = {old_lines("CLAIM"),
          old_lines("LINE"),
          old_lines("LA_PURSVNM"),
          provider("LA_ORDRLN", "LA_ORDRFN", "LA_ORDRMI", "LA_ORDRSX"),
          provider("LA_REFRLN", "LA_REFRFN", "LA_REFRMI", "LA_REFRSX"),
          provider("LA_SUPRLN", "LA_SUPRFN", "LA_SUPRMI", "LA_SUPRSX"),
          old_lines("LA_NRTV"),
          old_lines("LA_NRTVTP"),
          old_lines("LA_REFNO1"),
          old_lines("LA_REFTP1"),
          old_lines("LA_REFNO2"),
          old_lines("LA_REFTP2"),
          old_lines("LA_DEDUCT"),
          old_lines("LA_COINS")};
  FieldLookup names(t_.names);
  names_ = RecordNameFields::LookUp(names);
  FieldLookup segments(t_.segments);
  segments_ = RecordSegmentFields::LookUp(segments);
  FieldLookup ids(t_.identifiers);
  ids_ = RecordIdFields::LookUp(ids);
  FieldLookup cob(t_.cob);
  cob_ = CobFields::LookUp(cob);
  rows_.emplace(LineRowFinders{
      {t_.names.table(), names_.claim, names_.type, {"PSSL", "ORDL", "REFL", "SUPL"}},
      {t_.segments.table(), segments_.claim, segments_.type, {"NKL"}},
      {t_.identifiers.table(), ids_.claim, ids_.type, {"MSCL"}},
      {t_.cob.table(), cob_.claim, cob_.type, {"CL"}}});
  // A table without a field this translation reads or writes is not the
  // table it was made for; guessing would lose values or write wrong rows.
  return old_lines.AllFound() && names.AllFound() && segments.AllFound() && ids.AllFound() &&
         cob.AllFound() && rows_->names.SetIndexAside(&t_.names, "BY_TYPE") &&
         rows_->segments.SetIndexAside(&t_.segments, "BY_CLMTYP") &&
         rows_->identifiers.SetIndexAside(&t_.identifiers, "BY_TYPE") &&
         rows_->cob.SetIndexAside(&t_.cob, "BY_CLMTYP");
}

bool LineTranslation::Reindex() {
  return rows_->names.Reindex() && rows_->segments.Reindex() && rows_->identifiers.Reindex() &&
         rows_->cob.Reindex();
}

bool LineTranslation::TranslateLine() {
  claim_ = f4int(old_.claim);
  line_ = f4int(old_.line);
  if (!WriteLineName("PSSL", "QB",
                     SplitPurchasedServiceName(TrimmedText(old_.purchased_service))) ||
      !WriteLineName("ORDL", "DK", old_.ordering.Read()) ||
      !WriteLineName("REFL", "DN", old_.referring.Read()) ||
      !WriteLineName("SUPL", "DQ", old_.supervising.Read()) || !WriteNarrative() ||
      !WriteReferences()) {
    return false;
  }
  // An adjustment that cannot be written fails too: left out, the line's
  // deductible or coinsurance would be lost while the update succeeds.
  return WriteLineAdjustment("PR", "1", FieldDouble(old_.deductible)) &&
         WriteLineAdjustment("PR", "2", FieldDouble(old_.coinsurance));
}

// Stopped when the claim has a live row of the type for this line; a failed
// seek cannot tell, and a second row must not be written on a guess.
WalkEnd LineTranslation::LineRow(ClaimRowFinder& rows, const char* type, Field4* line_field) {
  Data4* table = rows.table();
  return rows.Walk(ClaimKey(claim_, type),
                   [&] { return d4deleted(table) || f4int(line_field) != line_; });
}

void LineTranslation::FillRowKey(Field4* claim, Field4* type, Field4* seq_a, Field4* seq_b,
                                 const char* row_type) {
  f4assignInt(claim, static_cast<int>(claim_));
  f4assign(type, row_type);
  f4assignInt(seq_a, 0);
  f4assignInt(seq_b, static_cast<int>(line_));
}

bool LineTranslation::WriteLineName(const char* type, const char* qualifier,
                                    const NameParts& name) {
  try {
    if (name.last.empty()) return true;
    Data4* names = t_.names.table();
    const WalkEnd there = LineRow(rows_->names, type, names_.seq_b);
    if (there != WalkEnd::kRanOut) return there == WalkEnd::kStopped;
    if (d4appendBlank(names) != 0) return false;
    FillRowKey(names_.claim, names_.type, names_.seq_a, names_.seq_b, type);
    f4assignInt(names_.seq_c, 0);
    f4assign(names_.qualifier, qualifier);
    f4assign(names_.last_name, name.last.c_str());
    if (name.first.empty()) {
      f4assign(names_.entity, "2");
    } else {
      f4assign(names_.entity, "1");
      f4assign(names_.first_name, name.first.c_str());
      f4assign(names_.middle, name.middle.c_str());
      f4assign(names_.suffix, name.suffix.c_str());
    }
    if (!WriteCurrent(names)) return false;
    rows_->names.Appended();
    return true;
  } catch (...) {
    return false;
  }
}

bool LineTranslation::WriteNarrative() {
  // The type first: the memo's text stays valid only until the next call on
  // the old lines' table, and nothing below makes one.
  std::string type(TrimmedText(old_.narrative_type));
  if (type.empty()) type = "ADD";
  const char* memo = nullptr;
  if (!engine::ReadMemo(t_.old_lines.session(), old_.narrative, &memo)) return false;
  const std::string_view text = TrimText(memo);
  if (text.empty()) return true;
  Data4* segments = t_.segments.table();
  const WalkEnd there = LineRow(rows_->segments, "NKL", segments_.seq_b);
  if (there != WalkEnd::kRanOut) return there == WalkEnd::kStopped;
  SplitNarrative(text, &narrative_);
  int count = 0;
  // A row that cannot be appended or written fails the translation: left
  // out, a piece of the narrative would be lost while the update succeeds.
  for (const std::string& line : narrative_) {
    ++count;
    if (d4appendBlank(segments) != 0) return false;
    FillRowKey(segments_.claim, segments_.type, segments_.seq_a, segments_.seq_b, "NKL");
    f4assignInt(segments_.seq_c, count);
    f4assign(segments_.segment, type == "K3" ? "K3" : "NTE");
    f4assign(segments_.narrative_type, type.c_str());
    f4assign(segments_.narrative, line.c_str());
    if (!WriteCurrent(segments)) return false;
    rows_->segments.Appended();
  }
  return true;
}

bool LineTranslation::WriteReferences() {
  const std::string first(TrimmedText(old_.reference_1));
  const std::string second(TrimmedText(old_.reference_2));
  if (first.empty() && second.empty()) return true;
  const std::string first_type(TrimmedText(old_.reference_type_1));
  const std::string second_type(TrimmedText(old_.reference_type_2));
  Data4* ids = t_.identifiers.table();
  const WalkEnd there = LineRow(rows_->identifiers, "MSCL", ids_.seq_b);
  if (there != WalkEnd::kRanOut) return there == WalkEnd::kStopped;
  auto write = [&](const std::string& number, const std::string& qualifier, int sequence) {
    if (d4appendBlank(ids) != 0) return false;
    FillRowKey(ids_.claim, ids_.type, ids_.seq_a, ids_.seq_b, "MSCL");
    f4assignInt(ids_.seq_c, sequence);
    f4assign(ids_.id, number.c_str());
    f4assign(ids_.qualifier, qualifier.c_str());
    if (!WriteCurrent(ids)) return false;
    rows_->identifiers.Appended();
    return true;
  };
  if (!first.empty() && !write(first, first_type, 1)) return false;
  return second.empty() || write(second, second_type, first.empty() ? 1 : 2);
}

bool LineTranslation::WriteLineAdjustment(const char* group, const char* reason, double amount) {
  if (amount == 0) return true;
  Data4* cob = t_.cob.table();
  int highest = 0;
  const WalkEnd there = rows_->cob.Walk(ClaimKey(claim_, "CL"), [&] {
    if (d4deleted(cob) || f4int(cob_.seq_a) != line_ || f4int(cob_.seq_b) != 1) return true;
    // The adjustment is there whatever its amount.
    if (TrimmedText(cob_.group) == group && TrimmedText(cob_.reason) == reason) return false;
    highest = std::max(highest, static_cast<int>(f4int(cob_.seq_c)));
    return true;
  });
  if (there != WalkEnd::kRanOut) return there == WalkEnd::kStopped;
  if (d4appendBlank(cob) != 0) return false;
  f4assignInt(cob_.claim, static_cast<int>(claim_));
  f4assign(cob_.type, "CL");
  f4assignInt(cob_.seq_a, static_cast<int>(line_));
  f4assignInt(cob_.seq_b, 1);
  f4assignInt(cob_.seq_c, highest + 1);
  f4assign(cob_.group, group);
  f4assign(cob_.reason, reason);
  f4assignDouble(cob_.amount, amount);
  if (!WriteCurrent(cob)) return false;
  rows_->cob.Appended();
  return true;
}

// Opens dir/name with its index, selects the tag and goes to the top: the
// top's result, or e4open when the table or index cannot be opened.
int OpenAtTop(TableGuard& table, const std::string& dir, const char* name, const char* tag) {
  return table.OpenWithIndex(dir, name) ? table.SelectTop(tag) : e4open;
}

}  // namespace

void SplitNarrative(std::string_view text, std::vector<std::string>* lines) {
  // The lines are cleaned into the strings lines holds already, so that a
  // translation calling this line after line allocates only for longer or
  // more lines than before.
  size_t count = 0;
  auto next = [&]() -> std::string& {
    if (count == lines->size()) lines->emplace_back();
    return (*lines)[count++];
  };
  bool recut = false;
  // A line that cleans to nothing (only characters from 127 up) still takes
  // one of the fifty places, though it gives no row.
  size_t taken = 0;
  std::string_view rest = text;
  for (bool more = true; more;) {
    const size_t crlf = rest.find("\r\n");
    std::string& line = next();
    CleanNarrativeInto(rest.substr(0, crlf), &line);
    if (crlf == std::string_view::npos) {
      more = false;
    } else {
      rest = TrimText(rest.substr(crlf + 2));
    }
    const bool overflow = taken++ >= kNarrativeLines;
    if (line.empty()) {
      --count;
      continue;
    }
    // Every line, also past the fiftieth: that text is kept, not dropped.
    recut = recut || line.size() > kNarrativeWidth || overflow;
  }
  lines->resize(count);
  if (!recut) return;
  std::string joined;
  for (const std::string& line : *lines) {
    if (!joined.empty()) joined += ' ';
    joined += line;
  }
  count = 0;
  for (std::string_view piece = joined; !piece.empty();) {
    const size_t n = std::min(piece.size(), kNarrativeWidth);
    next().assign(TrimText(piece.substr(0, n)));
    piece = TrimText(piece.substr(n));
  }
  lines->resize(count);
}

bool Translate0169(Code4* session, const std::string& old_dir, const std::string& new_dir) {
  if (session == nullptr) return false;
  LineTables t(session);
  const int top = OpenAtTop(t.old_lines, old_dir, "bslinesa", "L_CLAIM");
  if (!Positioned(top) || !Positioned(OpenAtTop(t.names, new_dir, "bsrecnm", "BY_TYPE")) ||
      !Positioned(OpenAtTop(t.segments, new_dir, "bsrecrn", "BY_CLMTYP")) ||
      !Positioned(OpenAtTop(t.identifiers, new_dir, "bsrecid", "BY_TYPE")) ||
      !Positioned(OpenAtTop(t.cob, new_dir, "bscob", "BY_CLMTYP"))) {
    return false;
  }
  LineTranslation translation(t);
  if (!translation.LookUpFields()) return false;
  Data4* old_lines = t.old_lines.table();
  int rc = top;
  while (rc == r4success) {
    if (!d4deleted(old_lines) && !translation.TranslateLine()) return false;
    rc = d4skip(old_lines, 1);
  }
  // A skip that neither moves on nor ends would lose or repeat lines.
  if (rc != r4eof) return false;
  return translation.Reindex() && t.Close() == 0;
}

}  // namespace dbup::convert
